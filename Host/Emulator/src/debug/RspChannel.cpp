#include "emu/debug/RspChannel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emu/base/LoadError.h"
#include "emu/base/Number.h"
#include "emu/debug/RspCodec.h"

namespace emu {

using rsp::hexDigit;

RspListener::RspListener(const std::string& address) {
  const size_t colon = address.rfind(':');
  host_ = colon == std::string::npos ? "127.0.0.1" : address.substr(0, colon);
  const std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
  const auto port = parseUnsigned(portText);
  if (host_.empty() || !port || *port > 65535) {
    throw LoadError("--gdb: \"" + address + "\" is not [HOST:]PORT (a port from 0 to 65535; 0 picks a free one)");
  }
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || !found) {
    throw LoadError("--gdb: cannot resolve host \"" + host_ + "\"");
  }
  sockaddr_in where{};
  std::memcpy(&where, found->ai_addr, sizeof where);
  freeaddrinfo(found);
  where.sin_port = htons(static_cast<uint16_t>(*port));
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd_, 1) != 0) {
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw LoadError("--gdb: cannot listen on " + host_ + ":" + portText + ": " + why);
  }
  socklen_t length = sizeof where;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
  port_ = ntohs(where.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &where.sin_addr, text, sizeof text)) host_ = text;
}

RspListener::~RspListener() {
  if (fd_ >= 0) ::close(fd_);
}

int RspListener::accept() {
  int client = -1;
  do client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  while (client < 0 && errno == EINTR);
  if (client < 0) return -1;
  // Stop replies are small and each waits for the next request: no batching.
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

void RspChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RspChannel::fill(bool block) {
  if (parsed_ > 0) {
    buffer_.erase(0, parsed_);
    parsed_ = 0;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, block ? 0 : MSG_DONTWAIT);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the client closed the connection, or it broke
  }
}

bool RspChannel::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool RspChannel::send(std::string_view payload) {
  if (fd_ < 0) return false;
  std::string frame = "$";
  uint8_t sum = 0;
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      frame += '}';
      sum += '}';
      frame += static_cast<char>(c ^ 0x20);
      sum += static_cast<uint8_t>(c ^ 0x20);
    } else {
      frame += c;
      sum += static_cast<uint8_t>(c);
    }
  }
  frame += '#';
  frame += rsp::hexByte(sum);
  lastSent_ = frame;
  return writeAll(frame);
}

RspChannel::Event RspChannel::receive(std::string& packet, Fault& fault) {
  fault = Fault::None;
  for (;;) {
    while (parsed_ < buffer_.size()) {
      const char c = buffer_[parsed_++];
      switch (state_) {
        case State::Idle:
          if (c == '$') {
            state_ = State::Payload;
            payload_.clear();
            sum_ = 0;
            tooLong_ = false;
          } else if (c == 0x03) {
            return Event::Interrupt;
          } else if (c == '-' && acknowledging_ && !lastSent_.empty()) {
            if (!writeAll(lastSent_)) return Event::Closed;
          }
          break;  // '+' and line noise between packets
        case State::Payload:
          if (c == '#') {
            state_ = State::Checksum1;
            break;
          }
          sum_ += static_cast<uint8_t>(c);
          if (payload_.size() < kMaxPacket)
            payload_ += c;
          else
            tooLong_ = true;
          break;
        case State::Checksum1:
          checksum_ = hexDigit(c) < 0 ? -1 : hexDigit(c) << 4;
          state_ = State::Checksum2;
          break;
        case State::Checksum2: {
          state_ = State::Idle;
          const bool good = checksum_ >= 0 && hexDigit(c) >= 0 && (checksum_ | hexDigit(c)) == sum_;
          if (!good) {
            fault = Fault::Checksum;
            packet.clear();
            return !acknowledging_ || writeAll("-") ? Event::Packet : Event::Closed;
          }
          if (acknowledging_ && !writeAll("+")) return Event::Closed;
          packet.clear();
          if (tooLong_) {
            fault = Fault::TooLong;
            return Event::Packet;
          }
          for (size_t i = 0; i < payload_.size(); ++i) {
            if (payload_[i] == '}' && i + 1 < payload_.size())
              packet += static_cast<char>(payload_[++i] ^ 0x20);
            else
              packet += payload_[i];
          }
          return Event::Packet;
        }
      }
    }
    if (!fill(true)) return Event::Closed;
  }
}

RspChannel::Event RspChannel::poll() {
  if (!fill(false)) return Event::Closed;
  // Between packets a running target hears only the interrupt byte (and acknowledgements).
  while (state_ == State::Idle && parsed_ < buffer_.size() && buffer_[parsed_] != '$') {
    if (buffer_[parsed_++] == 0x03) return Event::Interrupt;
  }
  if (buffer_.size() - parsed_ > kMaxWaiting) {
    close();
    buffer_.clear();
    parsed_ = 0;
    return Event::Flooded;
  }
  return Event::Nothing;
}

}  // namespace emu
