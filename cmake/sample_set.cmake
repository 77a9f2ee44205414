# Make a firmware set from deterministic pseudo-random bodies.
#   cmake -DTOOL=flprog-image -DSET=sample|odd -DOUT=dir -P sample_set.cmake
# sample: the set that `make run` lays into the program image: a bootstrap
#   of two 2048-byte board variants and images for several partitions, the
#   sources of the three backup partitions ("hal", "pri", "dsp") among them.
# odd: small images of odd lengths, laid back to back by the tests so that
#   headers sit at odd addresses; a single-variant bootstrap and "swp".
file(MAKE_DIRECTORY ${OUT})

function(run)
    execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "flprog-image ${ARGN} failed")
    endif()
endfunction()

set(date 2013/8/13)

# name:body size:seed:version:load address:flags
if(SET STREQUAL "odd")
  set(parts
    "bst:1999:20:1.0:0x0:0x1"
    "bld:1001:21:1.3:0xc0000000:0x0"
    "hal:333:22:1.1:0xc0008000:0x0"
    "pri:4097:23:2.6:0xc0208000:0x0"
    "dsp:555:24:1.0:0xc0800000:0x0"
    "swp:77:25:1.0:0xc3000000:0x0")
else()
  set(parts
    "bld:98304:2:1.3:0xc0000000:0x0"
    "hal:24576:3:1.1:0xc0008000:0x0"
    "pri:524288:5:2.6:0xc0208000:0x0"
    "sec:131072:6:2.6:0xc0208000:0x0"
    "dsp:204800:10:1.0:0xc0800000:0x0"
    "rom:307200:9:1.0:0xc2000000:0x0"
    "swp:16384:12:1.0:0xc3000000:0x0")
endif()
foreach(entry IN LISTS parts)
    string(REPLACE ":" ";" part ${entry})
    list(GET part 0 name)
    list(GET part 1 size)
    list(GET part 2 seed)
    list(GET part 3 version)
    list(GET part 4 load)
    list(GET part 5 flags)
    run(body -o ${OUT}/${name}.body --size ${size} --seed ${seed})
    run(make -o ${OUT}/${name}.img --version ${version} --date ${date} --load ${load}
        --flags ${flags} ${OUT}/${name}.body)
endforeach()

if(SET STREQUAL "odd")
    return()
endif()
run(body -o ${OUT}/bst-0.body --size 2048 --seed 100)
run(body -o ${OUT}/bst-1.body --size 2048 --seed 101)
run(make -o ${OUT}/bst.img --version 1.0 --date ${date} --load 0x0
    --variant ${OUT}/bst-0.body --variant ${OUT}/bst-1.body)
