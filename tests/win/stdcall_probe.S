/* Calls an entry point with a given number of 32-bit stack slots and records
   the stack pointer and the callee-saved registers around the call; done in
   assembly because a call through a typed C++ pointer would hide a mismatch.

   void stdcall_probe(const void* entry, const uint32_t* slots, uint32_t slot_count);  (cdecl)

   probe_record, offsets in bytes (mirrored by ProbeRecord in abi_test.cpp):
     0 ebx, 4 esi, 8 edi, 12 ebp   sentinels loaded before the call (set by the caller)
    16 esp before the slots are pushed, 20 esp after the call
    24 eax, 28 ebx, 32 esi, 36 edi, 40 ebp   after the call */

	.text
	.globl	_stdcall_probe
	.def	_stdcall_probe; .scl 2; .type 32; .endef
_stdcall_probe:
	movl	4(%esp), %eax
	movl	8(%esp), %edx
	movl	12(%esp), %ecx
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	/* The callee may break ESP and EBP; everything is restored from here. */
	movl	%esp, probe_saved_esp
	movl	_probe_record+0, %ebx
	movl	_probe_record+4, %esi
	movl	_probe_record+8, %edi
	movl	_probe_record+12, %ebp
	movl	%esp, _probe_record+16
	/* Right to left: slots[count - 1] first, so slots[0] ends up at 4(%esp) in the callee. */
	testl	%ecx, %ecx
	jz	2f
1:	pushl	-4(%edx,%ecx,4)
	decl	%ecx
	jnz	1b
2:	call	*%eax
	movl	%esp, _probe_record+20
	movl	%eax, _probe_record+24
	movl	%ebx, _probe_record+28
	movl	%esi, _probe_record+32
	movl	%edi, _probe_record+36
	movl	%ebp, _probe_record+40
	movl	probe_saved_esp, %esp
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret

/* Callees with known faults, so the test can show that the probe sees each kind. */

	/* Correct stdcall with two slots; returns slots[0] - slots[1], which shows the slot order. */
	.globl	_probe_stdcall_two_slots
	.def	_probe_stdcall_two_slots; .scl 2; .type 32; .endef
_probe_stdcall_two_slots:
	movl	4(%esp), %eax
	subl	8(%esp), %eax
	ret	$8

	/* The same as cdecl: leaves its two slots on the stack. */
	.globl	_probe_cdecl_two_slots
	.def	_probe_cdecl_two_slots; .scl 2; .type 32; .endef
_probe_cdecl_two_slots:
	movl	4(%esp), %eax
	subl	8(%esp), %eax
	ret

	/* Removes one slot more than it was given (none). */
	.globl	_probe_removes_one_slot_too_many
	.def	_probe_removes_one_slot_too_many; .scl 2; .type 32; .endef
_probe_removes_one_slot_too_many:
	ret	$4

	/* Returns with every callee-saved register changed. */
	.globl	_probe_breaks_callee_saved
	.def	_probe_breaks_callee_saved; .scl 2; .type 32; .endef
_probe_breaks_callee_saved:
	notl	%ebx
	notl	%esi
	notl	%edi
	notl	%ebp
	ret

	.bss
	.align	4
probe_saved_esp:
	.space	4
	.globl	_probe_record
	.align	4
_probe_record:
	.space	44
