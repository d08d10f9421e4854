# Run as a script (cmake -DCORE_DIR=... -DSTAMP=... -P): fails when a file of the core
# includes a Qt header, or an OS header outside core/system/posix and core/system/windows, or
# asks which system it is built for there (the portable code reads system/Platform.h's facts
# or calls the OS layer instead).
file(GLOB_RECURSE files "${CORE_DIR}/*.h" "${CORE_DIR}/*.cpp")
set(bad "")
foreach(f IN LISTS files)
    if(NOT f MATCHES "/system/(posix|windows)/")
        file(STRINGS "${f}" conditions
             REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!]")
        foreach(line IN LISTS conditions)
            if(line MATCHES "(_WIN32|_WIN64|__linux__|__APPLE__|__unix__|__MINGW)")
                list(APPEND bad "${f}: a system check outside core/system: ${line}")
            endif()
        endforeach()
    endif()
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        if(line MATCHES "[<\"](Q[A-Za-z]+|Qt[A-Za-z]+/[^>\"]*)[>\"]")
            list(APPEND bad "${f}: Qt header: ${line}")
        endif()
        if(NOT f MATCHES "/system/(posix|windows)/"
           AND line MATCHES "[<\"](windows\\.h|unistd\\.h|fcntl\\.h|sys/[^>\"]+|io\\.h|direct\\.h)[>\"]")
            list(APPEND bad "${f}: OS header outside core/system: ${line}")
        endif()
    endforeach()
endforeach()
if(bad)
    list(JOIN bad "\n  " msg)
    message(FATAL_ERROR "The core must stay standard C++:\n  ${msg}")
endif()
file(TOUCH "${STAMP}")
