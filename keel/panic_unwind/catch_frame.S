/* The catch boundary: a frame whose personality is keel_eh_personality and whose exception
   table marks its one call as a catch, so that the search phase of any exception stops here and
   the clean-up phase lands on .Lkeel_try_pad with the exception object in rax.

   i32 __keel_try(void (*f)(void*) [rdi], void* data [rsi], void** exception [rdx])
     returns 0 after f returned; 1 after a catch, with the exception object in *exception.
   While f runs, the thread's count of active boundaries (__keel_active_catch_boundaries, an
   initial-exec thread-local of imp.cpp) is one higher. */

	.text
	.globl	__keel_try
	.type	__keel_try, @function
	.p2align 4
__keel_try:
	.cfi_startproc
	.cfi_personality 0x9b, .Lkeel_personality_ref	/* indirect | pcrel | sdata4 */
	.cfi_lsda 0x1b, .Lkeel_try_lsda			/* pcrel | sdata4 */
	pushq	%rbx
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	movq	%rdx, %rbx		/* callee-saved: still there at the landing pad */
	movq	__keel_active_catch_boundaries@gottpoff(%rip), %rax
	addq	$1, %fs:(%rax)
	movq	%rdi, %rax
	movq	%rsi, %rdi
.Lkeel_try_call:
	call	*%rax
.Lkeel_try_call_end:
	movq	__keel_active_catch_boundaries@gottpoff(%rip), %rax
	subq	$1, %fs:(%rax)
	xorl	%eax, %eax
	.cfi_remember_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	.cfi_restore %rbx
	ret
.Lkeel_try_pad:
	.cfi_restore_state
	movq	%rax, (%rbx)
	movq	__keel_active_catch_boundaries@gottpoff(%rip), %rax
	subq	$1, %fs:(%rax)
	movl	$1, %eax
	popq	%rbx
	.cfi_def_cfa_offset 8
	.cfi_restore %rbx
	ret
	.cfi_endproc
	.size	__keel_try, .-__keel_try

/* The exception table: landing pads relative to the function start, a type table with one
   catch-all entry, one call site (uleb128 encoded) whose action is that catch. */
	.section .gcc_except_table,"a",@progbits
	.p2align 2
.Lkeel_try_lsda:
	.byte	0xff			/* landing-pad base: omitted (the function start) */
	.byte	0x9b			/* type table: indirect | pcrel | sdata4 */
	.uleb128 .Lkeel_try_ttbase - .Lkeel_try_ttref
.Lkeel_try_ttref:
	.byte	0x01			/* call sites: uleb128 */
	.uleb128 .Lkeel_try_cs_end - .Lkeel_try_cs_begin
.Lkeel_try_cs_begin:
	.uleb128 .Lkeel_try_call - __keel_try		/* start */
	.uleb128 .Lkeel_try_call_end - .Lkeel_try_call	/* length */
	.uleb128 .Lkeel_try_pad - __keel_try		/* landing pad */
	.uleb128 1					/* action: the first record */
.Lkeel_try_cs_end:
	.byte	1			/* action record: type filter 1 (a catch) */
	.byte	0			/* no next record */
	.p2align 2
	.long	0			/* type 1: catch-all */
.Lkeel_try_ttbase:

/* The personality routine's address, for the indirect encoding above. */
	.section .data.rel.ro,"aw",@progbits
	.p2align 3
.Lkeel_personality_ref:
	.quad	keel_eh_personality

	.section .note.GNU-stack,"",@progbits
