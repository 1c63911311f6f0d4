# What `cmake --install` lays out for a package of the product:
#
#   bin/setup.exe, bin/updlink.dll     the deliverables, stripped (component "product")
#   bin/vordamirror.exe                the administrators' mirror tool, stripped ("admin")
#   debug/<file>.debug                 their debug information ("debug"), which the
#                                      stripped files name (.gnu_debuglink)
#
# The host build lays out bin/setup, lib/libupdlink.so and bin/vordamirror the
# same way. The maker's tool and the test tools (vpumake, vordahost,
# updlink-call) are not part of it.

# vorda_install_stripped(TARGET DESTINATION COMPONENT): the target's file
# without its debug information at DESTINATION, and the debug information in
# debug/ (component "debug"). Both are made from the built file at install
# time, the same way each time, so either component installs on its own.
function(vorda_install_stripped target destination component)
  set(debug_dir ${CMAKE_BINARY_DIR}/install-debug)
  set(split "
    set(built \"$<TARGET_FILE:${target}>\")
    set(debug_file \"${debug_dir}/$<TARGET_FILE_NAME:${target}>.debug\")
    file(MAKE_DIRECTORY \"${debug_dir}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${built}\" \"\${debug_file}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"objcopy could not take the debug information of \${built}\")
    endif()
  ")
  install(CODE "${split}
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    message(STATUS \"Installing (stripped): \${installed}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded
                            \"--add-gnu-debuglink=\${debug_file}\" \"\${built}\" \"\${installed}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"objcopy could not strip \${built}\")
    endif()
  " COMPONENT ${component})
  install(CODE "${split}
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/debug/$<TARGET_FILE_NAME:${target}>.debug\")
    message(STATUS \"Installing: \${installed}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/debug\")
    file(COPY_FILE \"\${debug_file}\" \"\${installed}\")
  " COMPONENT debug)
endfunction()

if(NOT VORDA_FUZZ)
  vorda_install_stripped(setup bin product)
  if(WIN32)
    vorda_install_stripped(updlink_shared bin product)
  else()
    vorda_install_stripped(updlink_shared lib product)
  endif()
  vorda_install_stripped(vordamirror bin admin)
endif()
