@ Program entry for the board (ARMv6, ARM state), in place of the C library's
@ start files, which Debian builds as ARMv7 Thumb-2 code.
@
@ The kernel leaves argc at [sp], argv after it, then the environment and the
@ auxiliary vector; the dynamic loader passes its own finaliser in r0.
@ __libc_start_main(main, argc, argv, init, fini, rtld_fini, stack_end) runs
@ the program's preinit/init arrays itself (glibc 2.34 and later, init = 0),
@ registers rtld_fini and the fini array with exit, and calls main.
@ Everything here is PC-relative, so the program may be a PIE.

	.syntax unified
	.arm
	.arch	armv6kz
	.fpu	vfp
	.eabi_attribute Tag_ABI_VFP_args, 1	@ the hard-float calling convention, as our C++

	.text
	.align	2
	.globl	_start
	.type	_start, %function
_start:
	.fnstart
	.cantunwind
	mov	fp, #0			@ outermost frame: no frame, no return address
	mov	lr, #0
	mov	ip, sp			@ stack_end: where argc lies
	ldr	r1, [ip]		@ argc
	add	r2, ip, #4		@ argv
	bic	sp, ip, #7		@ the call needs an 8-byte aligned stack
	sub	sp, sp, #16		@ arguments 5 to 7, padded to 8 bytes
	mov	r3, #0			@ init: none, glibc runs the init arrays
	str	r3, [sp]		@ fini: none, likewise
	str	r0, [sp, #4]		@ rtld_fini from the loader
	str	ip, [sp, #8]		@ stack_end
	ldr	r0, .Lmain
.Lpc:	add	r0, pc, r0		@ main, pc reads as .Lpc + 8
	bl	__libc_start_main
	bl	abort			@ __libc_start_main does not return
.Lmain:	.word	main - (.Lpc + 8)
	.fnend
	.size	_start, . - _start

@ What libc_nonshared.a gives every program (it too is ARMv7 Thumb-2 code): the
@ registration functions that name the program by its __dso_handle.
@ atexit(f) is __cxa_atexit(f, 0, __dso_handle).
	.globl	atexit
	.hidden	atexit
	.type	atexit, %function
atexit:
	.fnstart
	mov	r1, #0
	ldr	r2, .Ldso1
.Lpc1:	add	r2, pc, r2
	b	__cxa_atexit
.Ldso1:	.word	__dso_handle - (.Lpc1 + 8)
	.fnend
	.size	atexit, . - atexit

@ at_quick_exit(f) is __cxa_at_quick_exit(f, __dso_handle).
	.globl	at_quick_exit
	.hidden	at_quick_exit
	.type	at_quick_exit, %function
at_quick_exit:
	.fnstart
	ldr	r1, .Ldso2
.Lpc2:	add	r1, pc, r1
	b	__cxa_at_quick_exit
.Ldso2:	.word	__dso_handle - (.Lpc2 + 8)
	.fnend
	.size	at_quick_exit, . - at_quick_exit

@ pthread_atfork(prepare, parent, child) is __register_atfork(..., __dso_handle).
	.globl	pthread_atfork
	.hidden	pthread_atfork
	.type	pthread_atfork, %function
pthread_atfork:
	.fnstart
	ldr	r3, .Ldso3
.Lpc3:	add	r3, pc, r3
	b	__register_atfork
.Ldso3:	.word	__dso_handle - (.Lpc3 + 8)
	.fnend
	.size	pthread_atfork, . - pthread_atfork

@ The handle C++ passes to __cxa_atexit and __cxa_thread_atexit for objects of
@ this program; like the compiler's own for a PIE, it points at itself.
	.section .data.rel.ro,"aw",%progbits
	.align	2
	.globl	__dso_handle
	.hidden	__dso_handle
	.type	__dso_handle, %object
	.size	__dso_handle, 4
__dso_handle:
	.word	__dso_handle

@ Tells the C library this program uses the current stdio ABI.
	.section .rodata
	.align	2
	.globl	_IO_stdin_used
	.type	_IO_stdin_used, %object
	.size	_IO_stdin_used, 4
_IO_stdin_used:
	.word	0x20001

	.section .note.GNU-stack,"",%progbits
