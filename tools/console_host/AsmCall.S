/* host_asm_call(TAsmCall*): see AsmCall.hpp. The frame keeps EBP, so the
   unwinder finds its way through it when the callee raises a C++ exception. */
#if defined(_WIN32)
#define SYMBOL(x) _##x
#else
#define SYMBOL(x) x
#endif

#define FN 0
#define REG_EAX 4
#define REG_EDX 8
#define REG_ECX 12
#define COUNT 16
#define STACK 20
#define RESULT_EAX 84
#define RESULT_EDX 88
#define ESP_BEFORE 92
#define STACK_DELTA 96
#define EBP_SAVED 100

#define EBX_MARK 0xB0B0B0B0
#define ESI_MARK 0x51515151

        .text
        .globl SYMBOL(host_asm_call)
#if !defined(_WIN32)
        .type host_asm_call, @function
#endif
SYMBOL(host_asm_call):
        .cfi_startproc
        pushl %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        movl %esp, %ebp
        .cfi_def_cfa_register %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        .cfi_offset %ebx, -12
        .cfi_offset %esi, -16
        .cfi_offset %edi, -20
        movl 8(%ebp), %edi
        movl %ebp, EBP_SAVED(%edi)
        /* The console keeps the stack aligned to 4 bytes only: the callee is
           entered with ESP+4 at 12 modulo 16, never at the 0 GCC prefers. */
        andl $-16, %esp
        subl $8, %esp
        movl COUNT(%edi), %ecx
        shll $2, %ecx
        negl %ecx
        andl $15, %ecx
        subl %ecx, %esp
        movl %esp, ESP_BEFORE(%edi)
        movl COUNT(%edi), %ecx
        xorl %edx, %edx
1:      cmpl %ecx, %edx
        jae 2f
        pushl STACK(%edi,%edx,4)
        incl %edx
        jmp 1b
2:      movl $EBX_MARK, %ebx
        movl $ESI_MARK, %esi
        movl REG_EAX(%edi), %eax
        movl REG_EDX(%edi), %edx
        movl REG_ECX(%edi), %ecx
        call *FN(%edi)
        movl 8(%ebp), %ecx
        movl %eax, RESULT_EAX(%ecx)
        movl %edx, RESULT_EDX(%ecx)
        movl %esp, %eax
        subl ESP_BEFORE(%ecx), %eax
        movl %eax, STACK_DELTA(%ecx)
        xorl %eax, %eax
        cmpl $EBX_MARK, %ebx
        je 3f
        orl $1, %eax
3:      cmpl $ESI_MARK, %esi
        je 4f
        orl $2, %eax
4:      cmpl %ecx, %edi
        je 5f
        orl $4, %eax
5:      cmpl EBP_SAVED(%ecx), %ebp
        je 6f
        orl $8, %eax
6:      leal -12(%ebp), %esp
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        .cfi_def_cfa %esp, 4
        ret
        .cfi_endproc
#if !defined(_WIN32)
        .size host_asm_call, .-host_asm_call
        .section .note.GNU-stack,"",@progbits
#endif
