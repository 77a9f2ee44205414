# The layout harness runs the update sequence: main.cpp compiled under
# another name, the layout table placed right behind an 8 KiB image set at
# the load base (the images may begin right there: no program code lies
# before them here), and the programming operation, the NAND start-up, the
# medium's records and the front panel wrapped by the harness's own (C++
# names, so wrapped by their mangled symbols).
add_library(fuzz_engine_main OBJECT ${ENGINE_MAIN})
target_include_directories(fuzz_engine_main PRIVATE ${ROOT}/src)
target_compile_definitions(fuzz_engine_main PRIVATE main=engine_main)
target_compile_options(fuzz_engine_main PRIVATE ${FIRMWARE_FLAGS})
target_sources(layout_fuzz PRIVATE $<TARGET_OBJECTS:fuzz_engine_main>)
target_link_options(layout_fuzz PRIVATE -no-pie
    -Wl,--defsym=__END_FIRMWARE_IMAGE__=0xc8002000 -Wl,--defsym=__firmware_images=0xc8000000
    -Wl,--wrap=_Z11flprog_progiPhi -Wl,--wrap=_Z13nand_dev_initv
    -Wl,--wrap=_Z21flprog_get_part_tableP10part_table -Wl,--wrap=_Z15flprog_get_metaP9part_meta
    -Wl,--wrap=_Z14cmdline_updatePKc -Wl,--wrap=_Z7fp_initv -Wl,--wrap=_Z9fp_updatei
    -Wl,--wrap=_Z10fp_displayi)
