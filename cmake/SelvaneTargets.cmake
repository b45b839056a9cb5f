# Compile settings shared by every target of ours. What ships (the host, engine,
# dialogs, plug-in and the command-line host's layers) gets `flags`: its include
# root is a build folder of links to engine/, host/, plugin/, resources/ and ui/,
# never to app/, whose layers each see only the layers they link
# (app/CMakeLists.txt). The tests,
# benchmarks and the Python module get `options`: `flags` and the whole tree.
add_library(selvane_flags INTERFACE)
add_library(Selvane::flags ALIAS selvane_flags)
set(SELVANE_CORE_INCLUDE ${PROJECT_BINARY_DIR}/include/core)
file(MAKE_DIRECTORY ${SELVANE_CORE_INCLUDE})
foreach(_dir engine host plugin resources ui)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_dir} ${SELVANE_CORE_INCLUDE}/${_dir} SYMBOLIC)
endforeach()
target_include_directories(selvane_flags INTERFACE ${SELVANE_CORE_INCLUDE})
add_library(selvane_options INTERFACE)
add_library(Selvane::options ALIAS selvane_options)
target_include_directories(selvane_options INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(selvane_options INTERFACE selvane_flags)
target_compile_features(selvane_flags INTERFACE cxx_std_17)
target_compile_options(selvane_flags INTERFACE -Wall -Wextra)
if(SELVANE_WERROR)
    target_compile_options(selvane_flags INTERFACE -Werror)
endif()
if(SELVANE_SANITIZE)
    target_compile_options(selvane_flags INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(selvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(SELVANE_TSAN)
    target_compile_options(selvane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(selvane_flags INTERFACE -fsanitize=thread)
endif()
if(SELVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SELVANE_FUZZ needs clang (CXX=clang++-14)")
    endif()
    target_compile_options(selvane_flags INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(selvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
    # Static runtime: the DLLs and test programs run under Wine without shipping
    # the mingw runtime libraries beside them.
    target_link_options(selvane_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()
