@ Image head and reset sequence: the first 0x1e0 bytes of the program image.
@
@ The loading agent places the image at 0xc8000000 and starts it at its first
@ word. The agent finds the result block through the word at 0x040 and the
@ command block through the word at 0x050; everything else here is ours. The
@ offsets are fixed: the linker script asserts each labelled word's place.

#define NOP mov r0, r0

#define MODE_MASK 0x1f
#define MODE_FIQ  0x11
#define MODE_IRQ  0x12
#define MODE_SVC  0x13
#define MODE_ABT  0x17
#define MODE_SYS  0x1f

#define CR_M (1 << 0)               /* MMU */
#define CR_I (1 << 12)              /* instruction cache */

        .section .text.boot.head, "ax"
        .arm
        .syntax unified

@ 0x000: exception vector table. Slot n loads the pc from the word 0x1c0
@ bytes further on (0x1c0 + 4n): pc reads 8 ahead, hence 0x1b8.
        .global run_once
run_once:
        ldr     pc, [pc, #0x1b8]        @ reset
        ldr     pc, [pc, #0x1b8]        @ undefined instruction
        ldr     pc, [pc, #0x1b8]        @ software interrupt
        ldr     pc, [pc, #0x1b8]        @ prefetch abort
        ldr     pc, [pc, #0x1b8]        @ data abort
        ldr     pc, [pc, #0x1b8]        @ reserved
        ldr     pc, [pc, #0x1b8]        @ IRQ
        ldr     pc, [pc, #0x1b8]        @ FIQ

@ 0x020: eight NOPs.
        .rept 8
        NOP
        .endr

@ 0x040: where the agent finds the result block.
        .global quillon_result_address
quillon_result_address:
        .word   __quillon_result
        .rept 3
        NOP
        .endr

@ 0x050: where the agent finds the command block.
        .global quillon_command_address
quillon_command_address:
        .word   __quillon_command
        .rept 3
        NOP
        .endr

@ 0x060: reset sequence.
@ Give every mode that can be entered its stack, end in system mode, turn on
@ the MMU and caches, clear the zero-initialised data, write the GPIO
@ defaults and call main. The interrupt-mask bits stay as the agent set them.
        .global reset
reset:
        @ Instruction cache on, MMU off.
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_I
        bic     r0, r0, #CR_M
        mcr     p15, 0, r0, c1, c0, 0

        @ Domain 0 client, all others no access.
        mov     r0, #1
        mcr     p15, 0, r0, c3, c0, 0

        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0

@ Enter a mode keeping the mask and state bits, give it the same saved
@ status, its stack pointer and a clear link register.
        .macro enter_mode mode, stack
        mrs     r0, cpsr
        bic     r0, r0, #MODE_MASK
        orr     r0, r0, #\mode
        msr     cpsr_cxsf, r0
        msr     spsr_cxsf, r0
        ldr     sp, \stack
        mov     lr, #0
        .endm

        enter_mode MODE_ABT, abt_stack_start
        enter_mode MODE_IRQ, irq_stack_start
        enter_mode MODE_FIQ, fiq_stack_start
        enter_mode MODE_SVC, svc_stack_start

        @ System mode has no saved status register; the program stays here.
        mrs     r0, cpsr
        bic     r0, r0, #MODE_MASK
        orr     r0, r0, #MODE_SYS
        msr     cpsr_cxsf, r0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
        ldr     sp, sys_stack_start
        mov     lr, #0

        bl      mmu_init
        bl      _enable_dcache

        @ Clear the zero-initialised data, a word at a time; the stacks
        @ behind it are left as they are.
        ldr     r0, bss_start
        ldr     r1, bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b

        bl      gpio_init
        bl      main
        NOP
        NOP
        NOP

@ 0x17c: the breakpoint that hands control back to the agent.
        .global done
done:
        bkpt    #0

@ 0x180: exception stubs, reached only through the vector table above.
        .global undefined_instruction, software_interrupt, prefetch_abort
        .global data_abort, not_used, irq, fiq
undefined_instruction:
        bkpt    #0
software_interrupt:
        bkpt    #0
prefetch_abort:
        bkpt    #0
data_abort:
        bkpt    #0
not_used:
        bkpt    #0
irq:
        bkpt    #0
fiq:
        bkpt    #0

@ 0x19c: load address and the region words the reset sequence uses.
        .global firmware_start, bss_start, bss_end
        .global und_stack_start, abt_stack_start, irq_stack_start
        .global fiq_stack_start, svc_stack_start, sys_stack_start
firmware_start:
        .word   run_once
bss_start:
        .word   __bss_start
bss_end:
        .word   __bss_end
@ Each stack word holds its mode's initial stack pointer: the stack's top.
und_stack_start:
        .word   __und_stack_end
abt_stack_start:
        .word   __abt_stack_end
irq_stack_start:
        .word   __irq_stack_end
fiq_stack_start:
        .word   __fiq_stack_end
svc_stack_start:
        .word   __svc_stack_end
sys_stack_start:
        .word   __sys_stack_end

@ 0x1c0: vector targets, in slot order.
        .global vector_targets
vector_targets:
        .word   reset
        .word   undefined_instruction
        .word   software_interrupt
        .word   prefetch_abort
        .word   data_abort
        .word   not_used
        .word   irq
        .word   fiq
