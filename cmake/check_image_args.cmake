# Checks make's IMAGES before anything is built (the Makefile runs it when
# it reads IMAGES): prints one line on the first bad pair, nothing when every
# pair is good (see image_args.cmake).
#   cmake "-DIMAGES=NAME=IMAGE ..." -DBASE_DIR=DIR -P check_image_args.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/image_args.cmake)
string(STRIP "${IMAGES}" images)
string(REGEX REPLACE "[ \t;]+" ";" images "${images}")
flprog_check_images(error pairs files "${BASE_DIR}" ${images})
if(error)
    message(NOTICE "${error}")
endif()
