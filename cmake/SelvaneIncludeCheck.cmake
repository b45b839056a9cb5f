# cmake -DROOT=<folder> -P SelvaneIncludeCheck.cmake
#
# Include folders decide which layer of the command-line host sees which; two
# spellings would get past them: a header named without its folder, which the
# compiler finds beside the including file (one verb's header from another
# verb), and a path that climbs out with "..". Every quoted include under ROOT
# must name its folder and stay below it. Fails listing each offending line.
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "SelvaneIncludeCheck: ROOT must name a folder (got '${ROOT}')")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE _sources RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.cpp")
list(SORT _sources)
set(_bad "")
foreach(_source IN LISTS _sources)
    file(STRINGS "${ROOT}/${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" _path "${_line}")
        if(NOT _path MATCHES "^[a-z_]+/[^/]+$" OR _path MATCHES "\\.\\.")
            string(APPEND _bad "\n  ${_source}: #include \"${_path}\"")
        endif()
    endforeach()
endforeach()
if(_bad)
    message(FATAL_ERROR "includes must name their folder, as \"files/json_text.h\":${_bad}")
endif()
