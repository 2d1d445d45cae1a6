// Small driver images that misbehave on purpose, one entry point each (the link picks it
// with /entry). The emulator must stop every one of them and say where.
extern "C" {

typedef unsigned long long UINT64;

// Reached through a table, so each image carries DIR64 relocations like the real driver.
UINT64 ReturnArgument (UINT64 Value) { return Value; }
UINT64 (*volatile gDispatch[1]) (UINT64) = { ReturnArgument };
UINT64 (*volatile gNullFunction) (UINT64) = nullptr;

__attribute__ ((noinline)) void PatchOwnCode (void) { *(volatile unsigned char *)&PatchOwnCode = 0x90; }
UINT64 WriteIntoCode (void *, void *) { PatchOwnCode (); return gDispatch[0] (0); }

__attribute__ ((noinline)) void ScribbleOnSystemTable (void *SystemTable) { *(volatile UINT64 *)SystemTable = 0; }
UINT64 WriteOutsideSmram (void *, void *SystemTable) { ScribbleOnSystemTable (SystemTable); return gDispatch[0] (0); }

__attribute__ ((noinline)) UINT64 Recurse (UINT64 Depth)
{
  volatile unsigned char Frame[512];
  Frame[0] = (unsigned char)Depth;
  return Recurse (Depth + 1) + Frame[0];
}
UINT64 OverflowStack (void *, void *) { return gDispatch[0] (Recurse (0)); }

__attribute__ ((noinline)) UINT64 ReadNowhere (void) { return *(volatile UINT64 *)0x40000000ull; }
UINT64 TouchUnmapped (void *, void *) { return gDispatch[0] (ReadNowhere ()); }

__attribute__ ((noinline)) void SpinForever (void)
{
  for (;;) {
    __asm__ __volatile__ ("");
  }
}
UINT64 LoopForever (void *, void *) { SpinForever (); return gDispatch[0] (0); }

UINT64 CallNull (void *, void *) { return gNullFunction (1); }

// A well-behaved one: a post code, the APIC base MSR, a CMOS byte and a breakpoint, and
// the MSR's low half with the CMOS byte above it as the result.
UINT64 TalkToMachine (void *, void *)
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" ((unsigned char)0x5A), "Nd" ((unsigned short)0xCB0));
  unsigned Low, High;
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (0x1B));
  __asm__ __volatile__ ("int3");
  unsigned char Cmos;
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" ((unsigned char)0x7A), "Nd" ((unsigned short)0x70));
  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Cmos) : "Nd" ((unsigned short)0x71));
  return gDispatch[0] (((UINT64)Cmos << 32) | Low | ((UINT64)High << 40));
}

}  // extern "C"
