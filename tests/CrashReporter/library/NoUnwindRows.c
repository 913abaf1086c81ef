/* A shared object with a routine that has no unwind rows, as the hand-written routines of media
   libraries: written in assembly without CFI directives, it saves three registers, reserves a
   work area on the stack and fills it, keeps a pointer into that area in rbp (a plain register
   here, no frame pointer), and then writes to the address it was given. The C function beside it
   has its rows, so that the library has a search table that only lacks the routine. Below it,
   routines that fault before they write their work areas, functions with rows that leave a return
   address where such an area will lie, and two that tail-call such a routine. */

__asm__(
    ".text\n"
    ".globl crs_no_rows_fault\n"
    ".type crs_no_rows_fault, @function\n"
    ".p2align 4\n"
    "crs_no_rows_fault:\n"
    "  push %rbx\n"
    "  push %rbp\n"
    "  push %r12\n"
    "  sub $48, %rsp\n"
    "  mov %rdi, %r12\n"
    "  lea 16(%rsp), %rbp\n"
    "  movq $0x7000, 0(%rsp)\n"
    "  movq $0x8000, 8(%rsp)\n"
    "  movq $0x9000, 16(%rsp)\n"
    "  movq $0xa000, 24(%rsp)\n"
    "  movq $0xb000, 32(%rsp)\n"
    "  movq $0xc000, 40(%rsp)\n"
    "  movl $1, (%r12)\n"
    "  add $48, %rsp\n"
    "  pop %r12\n"
    "  pop %rbp\n"
    "  pop %rbx\n"
    "  ret\n"
    ".size crs_no_rows_fault, .-crs_no_rows_fault\n");

/* A routine without rows that reserves a work area and faults on its first load, before it has
   written any of it (a SIMD routine reading a damaged picture): the area still holds what earlier
   calls left there. */
__asm__(
    ".text\n"
    ".globl crs_no_rows_scratch\n"
    ".type crs_no_rows_scratch, @function\n"
    ".p2align 4\n"
    "crs_no_rows_scratch:\n"
    "  push %rbx\n"
    "  sub $64, %rsp\n"
    "  mov (%rdi), %eax\n"
    "  add $64, %rsp\n"
    "  pop %rbx\n"
    "  ret\n"
    ".size crs_no_rows_scratch, .-crs_no_rows_scratch\n");

/* With unwind rows, as the library's other functions: crs_no_rows_earlier keeps a frame and calls
   crs_no_rows_clear, a function of this library (a direct call), which clears the 64 bytes below
   its return address. Once both returned, the return address of that call is left 16 bytes below
   crs_no_rows_earlier's own, with zeros under it. */
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".type crs_no_rows_clear, @function\n"
    "crs_no_rows_clear:\n"
    "  .cfi_startproc\n"
    "  movq $0, -8(%rsp)\n"
    "  movq $0, -16(%rsp)\n"
    "  movq $0, -24(%rsp)\n"
    "  movq $0, -32(%rsp)\n"
    "  movq $0, -40(%rsp)\n"
    "  movq $0, -48(%rsp)\n"
    "  movq $0, -56(%rsp)\n"
    "  movq $0, -64(%rsp)\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size crs_no_rows_clear, .-crs_no_rows_clear\n"
    ".globl crs_no_rows_earlier\n"
    ".type crs_no_rows_earlier, @function\n"
    ".p2align 4\n"
    "crs_no_rows_earlier:\n"
    "  .cfi_startproc\n"
    "  push %rbp\n"
    "  .cfi_def_cfa_offset 16\n"
    "  .cfi_offset %rbp, -16\n"
    "  mov %rsp, %rbp\n"
    "  .cfi_def_cfa_register %rbp\n"
    "  call crs_no_rows_clear\n"
    "  pop %rbp\n"
    "  .cfi_def_cfa %rsp, 8\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size crs_no_rows_earlier, .-crs_no_rows_earlier\n");

/* A routine without rows that saves two registers and reserves 16 bytes, whose lowest word, on
   top of the stack when it faults, still holds what an earlier call left there. */
__asm__(
    ".text\n"
    ".globl crs_no_rows_top\n"
    ".type crs_no_rows_top, @function\n"
    ".p2align 4\n"
    "crs_no_rows_top:\n"
    "  push %rbx\n"
    "  push %r12\n"
    "  sub $16, %rsp\n"
    "  mov (%rdi), %eax\n"
    "  add $16, %rsp\n"
    "  pop %r12\n"
    "  pop %rbx\n"
    "  ret\n"
    ".size crs_no_rows_top, .-crs_no_rows_top\n");

/* With rows: a wrapper that ends by jumping to crs_no_rows_scratch through this library's own
   linkage stub (a tail call, as compiled code calls an exported routine), so that its caller's
   return address is the routine's. */
__asm__(
    ".text\n"
    ".globl crs_no_rows_tail\n"
    ".type crs_no_rows_tail, @function\n"
    ".p2align 4\n"
    "crs_no_rows_tail:\n"
    "  .cfi_startproc\n"
    "  test %rdi, %rdi\n"
    "  jmp crs_no_rows_scratch@PLT\n"
    "  .cfi_endproc\n"
    ".size crs_no_rows_tail, .-crs_no_rows_tail\n");

/* With rows: a wrapper that ends by jumping to the routine its argument holds, loaded into a
   register (a tail call through a function pointer, as compiled entry points hand a context's
   routine on), so that its caller's return address is the routine's. */
__asm__(
    ".text\n"
    ".globl crs_no_rows_pointer_tail\n"
    ".type crs_no_rows_pointer_tail, @function\n"
    ".p2align 4\n"
    "crs_no_rows_pointer_tail:\n"
    "  .cfi_startproc\n"
    "  mov %rsi, %rax\n"
    "  jmp *%rax\n"
    "  .cfi_endproc\n"
    ".size crs_no_rows_pointer_tail, .-crs_no_rows_pointer_tail\n");

int crs_no_rows_library_value(void) {
  return 7;
}
