# Compile settings shared by every target of ours.
add_library(selvane_options INTERFACE)
add_library(Selvane::options ALIAS selvane_options)
target_compile_features(selvane_options INTERFACE cxx_std_17)
target_include_directories(selvane_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(selvane_options INTERFACE -Wall -Wextra)
if(SELVANE_WERROR)
    target_compile_options(selvane_options INTERFACE -Werror)
endif()
if(SELVANE_SANITIZE)
    target_compile_options(selvane_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(selvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(SELVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SELVANE_FUZZ needs clang (CXX=clang++-14)")
    endif()
    target_compile_options(selvane_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(selvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
    # Static runtime: the DLLs and test programs run under Wine without shipping
    # the mingw runtime libraries beside them.
    target_link_options(selvane_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
