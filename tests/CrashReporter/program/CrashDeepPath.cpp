// A fault three calls deep, built with the Release optimisation and frame pointers (see the
// CMakeLists.txt beside the tests): the record's crashed thread must list the three functions in
// order, then their callers. Also a fault with a frame pointer register that holds no frame, and
// one in a library routine that has no unwind rows, below three functions of the program.
#include "tests/CrashReporter/program/CrashDeepPath.h"

#include <cstdint>

extern "C" {

// The target comes through a volatile pointer so that the optimiser cannot tell it is null (it
// would replace the write with a trap); the empty statements after each call keep the calls from
// becoming jumps that would leave no frame behind.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crs_deep_third(volatile int* target) {
  *target = 3;
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_deep_second(volatile int* target) {
  crs_deep_third(target);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_deep_first(volatile int* target) {
  crs_deep_second(target);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_no_rows_third(volatile int* target) {
  crs_no_rows_fault(target);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_no_rows_second(volatile int* target) {
  crs_no_rows_third(target);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_no_rows_first(volatile int* target) {
  crs_no_rows_second(target);
  asm volatile("" ::: "memory");
}

// Keeps a frame and calls getpid in the C library (a direct call, through the program's
// procedure-linkage stub) with its return address 32 bytes below its own: below where
// crs_no_rows_earlier leaves the return address of its call. Written in assembly so that these
// places are exact.
asm(".text\n"
    ".globl crs_stale_into_libc\n"
    ".type crs_stale_into_libc, @function\n"
    ".p2align 4\n"
    "crs_stale_into_libc:\n"
    "  .cfi_startproc\n"
    "  push %rbp\n"
    "  .cfi_def_cfa_offset 16\n"
    "  .cfi_offset %rbp, -16\n"
    "  mov %rsp, %rbp\n"
    "  .cfi_def_cfa_register %rbp\n"
    "  sub $16, %rsp\n"
    "  call getpid@PLT\n"
    "  leave\n"
    "  .cfi_def_cfa %rsp, 8\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size crs_stale_into_libc, .-crs_stale_into_libc\n");

// The two earlier calls leave their callees' return addresses where the routine's work area
// will lie, then the routine is called from the same stack pointer: directly (through the
// program's procedure-linkage stub into the library), or through a function pointer.
__attribute__((noinline)) void crs_stale_caller(volatile int* target) {
  crs_no_rows_earlier();
  crs_stale_into_libc();
  crs_no_rows_scratch(target);
  asm volatile("" ::: "memory");
}

void (*volatile gScratchRoutine)(volatile int*) = crs_no_rows_scratch;

__attribute__((noinline)) void crs_stale_pointer_caller(volatile int* target) {
  crs_no_rows_earlier();
  crs_stale_into_libc();
  gScratchRoutine(target);
  asm volatile("" ::: "memory");
}

// As crs_stale_caller, calling crs_no_rows_top, on top of whose frame the return address of
// crs_stale_into_libc's call lies, or crs_no_rows_tail, which jumps on to crs_no_rows_scratch.
__attribute__((noinline)) void crs_stale_top_caller(volatile int* target) {
  crs_no_rows_earlier();
  crs_stale_into_libc();
  crs_no_rows_top(target);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crs_stale_tail_caller(volatile int* target) {
  crs_no_rows_earlier();
  crs_stale_into_libc();
  crs_no_rows_tail(target);
  asm volatile("" ::: "memory");
}

// As crs_stale_caller, calling crs_no_rows_pointer_tail, which jumps on to the routine it is
// given.
__attribute__((noinline)) void crs_stale_pointer_tail_caller(volatile int* target) {
  crs_no_rows_earlier();
  crs_stale_into_libc();
  crs_no_rows_pointer_tail(target, gScratchRoutine);
  asm volatile("" ::: "memory");
}

// rbp is loaded with `frame` (no frame of this stack), then address 0 is written.
__attribute__((naked, noinline)) void crs_fault_with_frame_pointer(const void* /*frame*/) {
  asm("mov %rdi, %rbp\n\t"
      "movl $1, 0\n\t"
      "ud2");
}

}  // extern "C"
