/* Memory map of the program image.
 *
 * The image loads at 0xc8000000 and is one region: the code section (image
 * head, start-up code, program code, read-only data, the embedded firmware
 * images and their layout table) followed by the initialised data, padded
 * with zero bytes to the next 4 KB boundary. So the image is exactly as long
 * as the head's bss_start word says (that word minus the load address), and
 * the loading agent can refuse a file that is cut or longer.
 * Behind it, with no content in the image: the zero-initialised data from
 * that 4 KB boundary, the mode stacks, the two translation tables (the first
 * on a 16 KB boundary), and at fixed addresses the result block, the command
 * block and the 128 KB scratch area.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(run_once)
/* Kept whether or not the code linked in reads it: the scratch area's
 * address is part of every image's initialised data. */
EXTERN(g_hugebuf_addr)

LOAD_ADDRESS    = 0xc8000000;
RESULT_ADDRESS  = 0xca8c0000;
COMMAND_ADDRESS = 0xca8d0000;
HUGEBUF_ADDRESS = 0xca900000;
BLOCK_RESERVE   = 0x10000;
HUGEBUF_SIZE    = 128K;

SECTIONS
{
    . = LOAD_ADDRESS;

    .text : {
        __text_start = .;
        KEEP(*(.text.boot.head))
        KEEP(*(.text.boot.mmu))
        *armcache.cpp.o*(.text .text.*)
        *cache.cpp.o*(.text .text.*)
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        /* The embedded firmware images and, as the last bytes of the code
         * section, their layout table: laid in by the build behind the code
         * and read-only data (none in the bring-up image). The program finds
         * the images only through the table and firmware_start. */
        __firmware_images = .;
        KEEP(*(.firmware_images))
        __END_FIRMWARE_IMAGE__ = .;
        KEEP(*(.image_layout_table))
        . = ALIGN(4);
        __text_end = .;
    }
    __BEGIN_FIRMWARE_IMAGE__ = LOAD_ADDRESS;
    ASSERT(__text_end == __END_FIRMWARE_IMAGE__ || __text_end - __END_FIRMWARE_IMAGE__ == 0x624,
           "the image layout table must be the last 0x624 bytes of the code section")

    /* No static constructors: the program runs none. */
    .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")

    .data : {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
        /* Zero bytes up to the boundary where the zero-initialised data
         * begins: part of the image, never read by the program. */
        . = ALIGN(4096);
    }

    .bss (NOLOAD) : ALIGN(4096) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    }

    .stacks (NOLOAD) : {
        __und_stack_start = .;  . += 256;  __und_stack_end = .;
        __abt_stack_start = .;  . += 256;  __abt_stack_end = .;
        __irq_stack_start = .;  . += 8K;   __irq_stack_end = .;
        __fiq_stack_start = .;  . += 256;  __fiq_stack_end = .;
        __svc_stack_start = .;  . += 256;  __svc_stack_end = .;
        __sys_stack_start = .;  . += 32K;  __sys_stack_end = .;
    }

    .pagetables (NOLOAD) : ALIGN(16K) {
        __pagetable_main = .;  . += 16K;
        __pagetable_hv = .;    . += 1K;
        __pagetables_end = .;
    }

    .quillon_result RESULT_ADDRESS (NOLOAD) : {
        __quillon_result = .;  . += BLOCK_RESERVE;
    }
    .quillon_command COMMAND_ADDRESS (NOLOAD) : {
        __quillon_command = .;  . += BLOCK_RESERVE;
    }
    .hugebuf HUGEBUF_ADDRESS (NOLOAD) : {
        __bld_hugebuf = .;  . += HUGEBUF_SIZE;
        __bld_hugebuf_end = .;
    }

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}

/* The image head: every labelled word at its fixed offset. */
ASSERT(run_once == LOAD_ADDRESS, "the vector table must be the image's first word")
ASSERT(quillon_result_address == LOAD_ADDRESS + 0x040, "result-block word not at 0x040")
ASSERT(quillon_command_address == LOAD_ADDRESS + 0x050, "command-block word not at 0x050")
ASSERT(reset == LOAD_ADDRESS + 0x060, "reset sequence not at 0x060")
ASSERT(done == LOAD_ADDRESS + 0x17c, "breakpoint exit not at 0x17c")
ASSERT(undefined_instruction == LOAD_ADDRESS + 0x180, "stubs not at 0x180")
ASSERT(fiq == LOAD_ADDRESS + 0x198, "stubs do not end at 0x19c")
ASSERT(firmware_start == LOAD_ADDRESS + 0x19c, "load-address word not at 0x19c")
ASSERT(sys_stack_start == LOAD_ADDRESS + 0x1bc, "stack words not at 0x1a0-0x1bc")
ASSERT(vector_targets == LOAD_ADDRESS + 0x1c0, "vector targets not at 0x1c0")
ASSERT(mmu_init == LOAD_ADDRESS + 0x1e0, "mmu_init not at 0x1e0")

/* No region overlaps the next. */
ASSERT(__text_end <= __data_start, "code section overlaps the initialised data")
ASSERT(__data_end <= __bss_start, "initialised data overlaps the zero-initialised data")
ASSERT(ADDR(.data) + SIZEOF(.data) == __bss_start,
       "the image does not end where the zero-initialised data begins")
ASSERT(__bss_end <= __und_stack_start, "zero-initialised data overlaps the stacks")
ASSERT(__sys_stack_end <= __pagetable_main, "stacks overlap the page tables")
ASSERT(__pagetable_main % 16K == 0, "first-level table not on a 16 KB boundary")
ASSERT(__pagetables_end <= __quillon_result, "page tables overlap the result block")
ASSERT(__quillon_result + BLOCK_RESERVE <= __quillon_command, "result block overlaps the command block")
ASSERT(__quillon_command + BLOCK_RESERVE <= __bld_hugebuf, "command block overlaps the scratch area")
ASSERT(g_hugebuf_addr >= __data_start && g_hugebuf_addr < __data_end, "g_hugebuf_addr not in the initialised data")
