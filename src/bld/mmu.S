@ mmu_init: build the two translation tables, load them and turn the MMU on.
@
@ First-level table (4096 entries, one per megabyte):
@   0x000-0x5ff  fault
@   0x600-0x7ff  peripherals: identity section, AP 3, uncached, unbuffered
@   0x800-0xbff  fault
@   0xc00-0xcff  DRAM: identity section, AP 3, cached, buffered
@   0xd00-0xffe  fault
@   0xfff        coarse table of the top megabyte
@ Second-level table of the top megabyte (256 small pages):
@   0xe0  0xfffe0000 identity, AP 3, uncached
@   0xf0  0xffff0000 -> DRAM 0xc0000000, cached, AP 0 (read-only: S clear, R set)
@   others fault
@ Uses r0-r3 only; sits right behind the image head.

#define CR_M (1 << 0)               /* MMU */
#define CR_S (1 << 8)               /* system protection */
#define CR_R (1 << 9)               /* ROM protection */
#define CR_V (1 << 13)              /* high vectors */

        .section .text.boot.mmu, "ax"
        .arm
        .syntax unified

@ Store \count copies of r2 at r0 upwards, advancing r2 by \step each time.
        .macro fill count, step
        mov     r1, #\count
1:      str     r2, [r0], #4
        .if \step
        add     r2, r2, #\step
        .endif
        subs    r1, r1, #1
        bne     1b
        .endm

        .global mmu_init
mmu_init:
        @ Exception vectors at 0xffff0000.
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_V
        mcr     p15, 0, r0, c1, c0, 0

        ldr     r0, pagetable_main
        mov     r2, #0
        fill    0x600, 0
        mov     r2, #0x60000000
        orr     r2, r2, #0xc00
        orr     r2, r2, #0x002
        fill    0x200, 0x100000
        mov     r2, #0
        fill    0x400, 0
        mov     r2, #0xc0000000
        orr     r2, r2, #0xc00
        orr     r2, r2, #0x00e
        fill    0x100, 0x100000
        mov     r2, #0
        fill    0x200, 0
        fill    0x0ff, 0
        ldr     r2, pagetable_hv
        orr     r2, r2, #1
        str     r2, [r0]

        ldr     r0, pagetable_hv
        mov     r2, #0
        fill    0xf0, 0
        mov     r2, #0xc0000000
        orr     r2, r2, #0x00e
        str     r2, [r0], #4
        mov     r2, #0
        fill    0x0f, 0
        ldr     r0, pagetable_hv
        mov     r2, #0xff000000
        orr     r2, r2, #0x00fe0000
        orr     r2, r2, #0x00000f00
        orr     r2, r2, #0x000000f2
        str     r2, [r0, #0xe0 * 4]

        @ MMU off whatever its state, then the table base.
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_M
        mcr     p15, 0, r0, c1, c0, 0
        ldr     r0, pagetable_main
        mcr     p15, 0, r0, c2, c0, 0

        @ Invalidate the data cache and the data TLB.
        mov     r0, #0
        mcr     p15, 0, r0, c7, c6, 0
        mcr     p15, 0, r0, c8, c6, 0

        mov     r0, #1
        mcr     p15, 0, r0, c3, c0, 0

        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_S
        orr     r0, r0, #CR_R
        mcr     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_M
        mcr     p15, 0, r0, c1, c0, 0
        bx      lr

        .global pagetable_main, pagetable_hv
pagetable_main:
        .word   __pagetable_main
pagetable_hv:
        .word   __pagetable_hv
