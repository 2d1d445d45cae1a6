// The GDB remote serial protocol's framing over one TCP connection: "$payload#ck" packets
// with their checksums and acknowledgements, and the interrupt byte a client sends while
// the target runs. What a packet means is the stub's business (GdbStub).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emu {

// A listening socket; the address is "[HOST:]PORT", HOST 127.0.0.1 unless given.
class RspListener {
 public:
  // Throws LoadError with one line when the address is bad or cannot be bound.
  explicit RspListener(const std::string& address);
  ~RspListener();
  RspListener(const RspListener&) = delete;
  RspListener& operator=(const RspListener&) = delete;

  std::string host() const { return host_; }
  uint16_t port() const { return port_; }
  // Blocks until a client connects; the connected socket, or -1.
  int accept();

 private:
  int fd_ = -1;
  std::string host_;
  uint16_t port_ = 0;
};

class RspChannel {
 public:
  // Packets longer than this are refused (and the stub says so in qSupported).
  static constexpr size_t kMaxPacket = 0x4000;
  // While the target runs, bytes wait unparsed until it stops: at most one whole packet's
  // frame and a few acknowledgements. A client that sends more is dropped (Flooded).
  static constexpr size_t kMaxWaiting = kMaxPacket + 64;

  enum class Event { Nothing, Packet, Interrupt, Closed, Flooded };
  // What went wrong with a packet the client sent: each is answered, none ends the session.
  enum class Fault { None, Checksum, TooLong };

  RspChannel() = default;
  ~RspChannel() { close(); }
  RspChannel(const RspChannel&) = delete;
  RspChannel& operator=(const RspChannel&) = delete;

  // A connected socket (RspListener::accept), owned from now on.
  void adopt(int fd) {
    close();
    fd_ = fd;
  }
  void close();
  // After QStartNoAckMode: no more '+' either way.
  void stopAcknowledging() { acknowledging_ = false; }
  bool acknowledging() const { return acknowledging_; }

  // Blocks for the next packet (payload unescaped into `packet`), an interrupt byte, or
  // the end of the connection. A packet with a bad checksum or too long is reported in
  // `fault` with an empty payload; while acknowledging, a bad checksum has been refused
  // with '-' already (the client sends it again, so it gets no reply).
  Event receive(std::string& packet, Fault& fault);
  // Without blocking: has an interrupt byte arrived, or the connection ended? Other bytes
  // stay buffered for receive(), up to kMaxWaiting: past it the connection is closed and
  // the answer is Flooded.
  Event poll();
  // Frames `payload`, escaping what the protocol reserves. false: the connection is gone.
  bool send(std::string_view payload);

 private:
  bool fill(bool block);  // more bytes into buffer_; false when the connection ended
  bool writeAll(std::string_view bytes);

  int fd_ = -1;
  bool acknowledging_ = true;
  std::string buffer_;  // received, not yet parsed
  size_t parsed_ = 0;
  std::string lastSent_;  // resent on '-'
  // The packet being parsed: where in its frame, its payload so far and its checksum.
  enum class State { Idle, Payload, Checksum1, Checksum2 } state_ = State::Idle;
  std::string payload_;
  uint8_t sum_ = 0;
  int checksum_ = 0;  // -1 once a checksum digit is not hexadecimal
  bool tooLong_ = false;
};

}  // namespace emu
