/* The catch boundary: a frame whose personality is keel_eh_personality and whose exception
   table marks its one call as a catch, so that the search phase of any exception stops here and
   the clean-up phase lands on .Lkeel_try_pad with the exception object in rax.

   {u64, void*} __keel_try(f [rdi], void* data [rsi])
     calls f(data); when f returns, rax is passed back as f left it (f's own value, when it fits
     in rax) and rdx is 0; after a catch, rax is 0 and rdx is the exception object.
   The thread-local __keel_catch_boundary_active (initial-exec, of imp.cpp) is 1 while at least
   one boundary runs on the thread: the outermost one sets and clears it, a nested one only reads
   it, so the path through a boundary inside another stores nothing. */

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
	movq	__keel_catch_boundary_active@gottpoff(%rip), %rcx
	movzbl	%fs:(%rcx), %ebx	/* callee-saved: 1 when an outer boundary owns the flag */
	testl	%ebx, %ebx
	jnz	.Lkeel_try_nested
	movb	$1, %fs:(%rcx)
.Lkeel_try_nested:
	movq	%rdi, %rcx
	movq	%rsi, %rdi
.Lkeel_try_call:
	call	*%rcx
.Lkeel_try_call_end:
	testl	%ebx, %ebx
	jnz	.Lkeel_try_done
	movq	__keel_catch_boundary_active@gottpoff(%rip), %rcx
	movb	$0, %fs:(%rcx)
.Lkeel_try_done:
	xorl	%edx, %edx
	.cfi_remember_state
	popq	%rbx
	.cfi_def_cfa_offset 8
	.cfi_restore %rbx
	ret
.Lkeel_try_pad:
	.cfi_restore_state
	movq	%rax, %rdx
	xorl	%eax, %eax
	testl	%ebx, %ebx
	jnz	.Lkeel_try_pad_done
	movq	__keel_catch_boundary_active@gottpoff(%rip), %rcx
	movb	$0, %fs:(%rcx)
.Lkeel_try_pad_done:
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
