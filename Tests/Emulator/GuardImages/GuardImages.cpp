// Small driver images that misbehave on purpose, one entry point each (the link picks it
// with /entry). The emulator must stop every one of them and say where.
extern "C" {

typedef unsigned long long UINT64;

// Reached through a table, so each image carries DIR64 relocations like the real driver.
UINT64 ReturnArgument(UINT64 Value) { return Value; }
UINT64 (*volatile gDispatch[1])(UINT64) = {ReturnArgument};
UINT64 (*volatile gNullFunction)(UINT64) = nullptr;

__attribute__((noinline)) void PatchOwnCode(void) { *(volatile unsigned char*)&PatchOwnCode = 0x90; }
UINT64 WriteIntoCode(void*, void*) {
  PatchOwnCode();
  return gDispatch[0](0);
}

__attribute__((noinline)) void ScribbleOnSystemTable(void* SystemTable) { *(volatile UINT64*)SystemTable = 0; }
UINT64 WriteOutsideSmram(void*, void* SystemTable) {
  ScribbleOnSystemTable(SystemTable);
  return gDispatch[0](0);
}

__attribute__((noinline)) UINT64 Recurse(UINT64 Depth) {
  volatile unsigned char Frame[512];
  Frame[0] = (unsigned char)Depth;
  return Recurse(Depth + 1) + Frame[0];
}
UINT64 OverflowStack(void*, void*) { return gDispatch[0](Recurse(0)); }

__attribute__((noinline)) UINT64 ReadNowhere(void) { return *(volatile UINT64*)0x40000000ull; }
UINT64 TouchUnmapped(void*, void*) { return gDispatch[0](ReadNowhere()); }

__attribute__((noinline)) void SpinForever(void) {
  for (;;) {
    __asm__ __volatile__("");
  }
}
UINT64 LoopForever(void*, void*) {
  SpinForever();
  return gDispatch[0](0);
}

UINT64 CallNull(void*, void*) { return gNullFunction(1); }

// A hang in a service: LocateProtocol with a null GUID, refused each time round.
typedef UINT64 (*LOCATE_PROTOCOL)(void* Guid, void* Registration, void** Interface);
UINT64 CallForever(void*, void* SystemTable) {
  unsigned char* BootServices = *(unsigned char* volatile*)((unsigned char*)SystemTable + 0x60);
  LOCATE_PROTOCOL Locate = *(LOCATE_PROTOCOL volatile*)(BootServices + 0x140);
  for (;;) {
    void* Interface;
    Locate(nullptr, nullptr, &Interface);
  }
}

// A hang that leaves records as it spins: a post code and a breakpoint each time round.
UINT64 PostAndBreakForever(void*, void*) {
  for (;;) {
    __asm__ __volatile__("outb %b0, %w1\n\tint3" : : "a"((unsigned char)0xA5), "Nd"((unsigned short)0xCB0));
  }
}

// The log area's presence word, read while the path to it is open, then again after the
// root port's memory decode is switched off through its configuration space (0:28.4).
__attribute__((noinline)) UINT64 ReadLogArea(void) { return *(volatile unsigned*)0x91C00000ull; }
UINT64 TouchClosedWindow(void*, void*) {
  UINT64 Before = ReadLogArea();
  *(volatile unsigned short*)0x800E4004ull = 0;
  return gDispatch[0](Before + ReadLogArea());
}

// Boot-services memory well past the tables the SMM core laid out: never handed out.
__attribute__((noinline)) UINT64 ReadPastTables(void* SystemTable) {
  return *(volatile UINT64*)((unsigned char*)SystemTable + 0x200000);
}
UINT64 ReadUnallocatedBootMemory(void*, void* SystemTable) { return gDispatch[0](ReadPastTables(SystemTable)); }

// Where the sideband registers would be if an unassigned BAR 0 (0) placed a window.
__attribute__((noinline)) UINT64 ReadSidebandAtZero(void) { return *(volatile unsigned*)0x00EF2770ull; }
UINT64 TouchUnassignedSideband(void*, void*) { return gDispatch[0](ReadSidebandAtZero()); }

// A well-behaved one: a post code, the APIC base MSR, a CMOS byte and a breakpoint, and
// the MSR's low half with the CMOS byte above it as the result.
UINT64 TalkToMachine(void*, void*) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"((unsigned char)0x5A), "Nd"((unsigned short)0xCB0));
  unsigned Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(0x1B));
  __asm__ __volatile__("int3");
  unsigned char Cmos;
  __asm__ __volatile__("outb %b0, %w1" : : "a"((unsigned char)0x7A), "Nd"((unsigned short)0x70));
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Cmos) : "Nd"((unsigned short)0x71));
  return gDispatch[0](((UINT64)Cmos << 32) | Low | ((UINT64)High << 40));
}

}  // extern "C"

// The SMRAM pool through the SMST, found as a driver finds it: SMM Base2's GetSmstLocation.
extern "C" {

typedef UINT64 (*ALLOCATE_POOL)(unsigned PoolType, UINT64 Size, void** Buffer);
typedef UINT64 (*FREE_POOL)(void* Buffer);
typedef UINT64 (*GET_SMST_LOCATION)(void* This, void** Smst);

const unsigned char gSmmBase2Guid[16] = {0xB7, 0xBF, 0xCC, 0xF4, 0xE0, 0xF6, 0xFD, 0x47,
                                         0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91};

__attribute__((noinline)) unsigned char* FindSmst(void* SystemTable) {
  unsigned char* BootServices = *(unsigned char* volatile*)((unsigned char*)SystemTable + 0x60);
  LOCATE_PROTOCOL Locate = *(LOCATE_PROTOCOL volatile*)(BootServices + 0x140);
  void* Base2 = nullptr;
  Locate((void*)gSmmBase2Guid, nullptr, &Base2);
  void* Smst = nullptr;
  (*(GET_SMST_LOCATION volatile*)((unsigned char*)Base2 + 0x08))(Base2, &Smst);
  return (unsigned char*)Smst;
}

__attribute__((noinline)) unsigned char* AllocateFromSmst(unsigned char* Smst, UINT64 Size) {
  void* Buffer = nullptr;
  (*(ALLOCATE_POOL volatile*)(Smst + 0x50))(6, Size, &Buffer);  // EfiRuntimeServicesData
  return (unsigned char*)Buffer;
}

__attribute__((noinline)) UINT64 FreeToSmst(unsigned char* Smst, void* Buffer) {
  return (*(FREE_POOL volatile*)(Smst + 0x58))(Buffer);
}

__attribute__((noinline)) void StoreByte(unsigned char* At) { *(volatile unsigned char*)At = 0x5A; }
__attribute__((noinline)) UINT64 LoadByte(unsigned char* At) { return *(volatile unsigned char*)At; }

// One byte past a 248-byte block: inside the gap up to the next 16-byte boundary.
UINT64 OverrunPool(void*, void* SystemTable) {
  unsigned char* Buffer = AllocateFromSmst(FindSmst(SystemTable), 248);
  StoreByte(Buffer + 248);
  return gDispatch[0](0);
}

UINT64 UnderrunPool(void*, void* SystemTable) {
  unsigned char* Buffer = AllocateFromSmst(FindSmst(SystemTable), 16);
  StoreByte(Buffer - 1);
  return gDispatch[0](0);
}

UINT64 WriteAfterFree(void*, void* SystemTable) {
  unsigned char* Smst = FindSmst(SystemTable);
  unsigned char* Buffer = AllocateFromSmst(Smst, 32);
  FreeToSmst(Smst, Buffer);
  StoreByte(Buffer + 8);
  return gDispatch[0](0);
}

// The second free's status is the result.
UINT64 FreeTwice(void*, void* SystemTable) {
  unsigned char* Smst = FindSmst(SystemTable);
  unsigned char* Buffer = AllocateFromSmst(Smst, 16);
  FreeToSmst(Smst, Buffer);
  return gDispatch[0](FreeToSmst(Smst, Buffer));
}

// Reads a byte of a new block before anything wrote it, then writes and reads it again.
UINT64 ReadFreshPool(void*, void* SystemTable) {
  unsigned char* Buffer = AllocateFromSmst(FindSmst(SystemTable), 8);
  UINT64 Fresh = LoadByte(Buffer + 2);
  StoreByte(Buffer + 2);
  return gDispatch[0](Fresh + LoadByte(Buffer + 2));
}

// Points the SMST's SmmFreePool slot elsewhere.
__attribute__((noinline)) void PatchSmst(unsigned char* Smst) { *(UINT64 volatile*)(Smst + 0x58) = 0; }
UINT64 WriteIntoSmst(void*, void* SystemTable) {
  PatchSmst(FindSmst(SystemTable));
  return gDispatch[0](0);
}

// Installs a block as a protocol's interface, then changes it.
typedef UINT64 (*INSTALL_PROTOCOL_INTERFACE)(void** Handle, const void* Protocol, unsigned Type, void* Interface);
const unsigned char gSomeProtocolGuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                             0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
UINT64 WriteInstalledInterface(void*, void* SystemTable) {
  unsigned char* Smst = FindSmst(SystemTable);
  unsigned char* Buffer = AllocateFromSmst(Smst, 8);
  StoreByte(Buffer);
  void* Handle = nullptr;
  (*(INSTALL_PROTOCOL_INTERFACE volatile*)(Smst + 0xA8))(&Handle, gSomeProtocolGuid, 0, Buffer);
  StoreByte(Buffer + 1);
  return gDispatch[0](0);
}

// SMRAM pages through the SMST: AllocateAnyPages of EfiRuntimeServicesData.
typedef UINT64 (*ALLOCATE_PAGES)(unsigned Type, unsigned MemoryType, UINT64 Pages, UINT64* Memory);
typedef UINT64 (*FREE_PAGES)(UINT64 Memory, UINT64 Pages);

__attribute__((noinline)) unsigned char* AllocatePagesFromSmst(unsigned char* Smst, UINT64 Pages) {
  UINT64 Memory = 0;
  (*(ALLOCATE_PAGES volatile*)(Smst + 0x60))(0, 6, Pages, &Memory);
  return (unsigned char*)Memory;
}

UINT64 OverrunPages(void*, void* SystemTable) {
  unsigned char* Range = AllocatePagesFromSmst(FindSmst(SystemTable), 2);
  StoreByte(Range + 2 * 4096);
  return gDispatch[0](0);
}

UINT64 UnderrunPages(void*, void* SystemTable) {
  unsigned char* Range = AllocatePagesFromSmst(FindSmst(SystemTable), 1);
  StoreByte(Range - 8);
  return gDispatch[0](0);
}

UINT64 WriteAfterFreePages(void*, void* SystemTable) {
  unsigned char* Smst = FindSmst(SystemTable);
  unsigned char* Range = AllocatePagesFromSmst(Smst, 1);
  StoreByte(Range);
  (*(FREE_PAGES volatile*)(Smst + 0x68))((UINT64)Range, 1);
  StoreByte(Range + 100);
  return gDispatch[0](0);
}

}  // extern "C"
