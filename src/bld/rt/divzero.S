@ Division by zero yields a quotient of 0 and a remainder of 0, without a trap.
@
@ The run-time's division routines branch here on a zero divisor and return
@ what these return: the quotient in r0 (r0:r1 for 64 bits) and, for the
@ divmod forms, the remainder in r1 (r2:r3 for 64 bits). Both are cleared.

        .text
        .arm
        .syntax unified

        .global __aeabi_idiv0
        .type   __aeabi_idiv0, %function
__aeabi_idiv0:
        mov     r0, #0
        mov     r1, #0
        bx      lr

        .global __aeabi_ldiv0
        .type   __aeabi_ldiv0, %function
__aeabi_ldiv0:
        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        bx      lr
