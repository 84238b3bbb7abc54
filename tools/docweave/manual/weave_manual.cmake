# Build step of the HTML manual: runs docweave on the IPF source and moves the page into place
# only when the conversion succeeded, so a failed run leaves no half-written manual behind.
#   cmake -DDOCWEAVE=<program> -DSOURCE=<norv.ipf> -DTARGET=<norv.html> -P weave_manual.cmake
execute_process(COMMAND ${DOCWEAVE} --html-document
                INPUT_FILE ${SOURCE}
                OUTPUT_FILE ${TARGET}.part
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${TARGET}.part)
  message(FATAL_ERROR "docweave failed on ${SOURCE}: ${status}")
endif()
file(RENAME ${TARGET}.part ${TARGET})
