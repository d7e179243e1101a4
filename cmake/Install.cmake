# The install tree: <prefix>/bin (programs and the files they read beside themselves),
# <prefix>/lib (every shared library of ours: linked ones and those loaded by name from
# <folder of the program>/../lib), <prefix>/share (data, desktop and D-Bus files). It has the
# build tree's shape, so a program finds its libraries and data the same way in both.

# orv_install(<target> ...)
# Installs programs into bin and shared libraries into lib, each finding the shared libraries
# it links in the lib folder beside its own folder ($ORIGIN/../lib), wherever the tree is
# installed. The build tree keeps its own search path (CMAKE_BUILD_RPATH).
function(orv_install)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
    install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION lib)
    set_property(GLOBAL APPEND PROPERTY ORV_INSTALLED_TARGETS ${target})
  endforeach()
endfunction()

# Installs, once, every shared library of ours that an installed program or library links
# (directly or through a static library) and that no folder installed itself. Called once all
# targets exist.
function(orv_install_linked_libraries)
  get_property(installed GLOBAL PROPERTY ORV_INSTALLED_TARGETS)
  set(needed "")
  foreach(target ${installed})
    _orv_link_closure(${target} linked)
    foreach(lib ${linked})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" AND NOT lib IN_LIST installed AND NOT lib IN_LIST needed)
        list(APPEND needed ${lib})
      endif()
    endforeach()
  endforeach()
  if(needed)
    orv_install(${needed})
  endif()
  # The install test installs the tree: it needs every installed target built.
  if(TARGET orv_install_tree)
    get_property(installed GLOBAL PROPERTY ORV_INSTALLED_TARGETS)
    add_dependencies(orv_install_tree ${installed})
  endif()
endfunction()

# orv_install_configured(<template> <destination below the prefix> <variable> <program> [EXECUTABLE])
# A file naming an installed program (a D-Bus service, a file-manager entry), written at install
# time from its template with @<variable>@ = <prefix>/bin/<program>: `cmake --install --prefix P`
# names P, and a DESTDIR install names the final prefix, not the staging folder.
function(orv_install_configured template destination variable program)
  cmake_parse_arguments(A "EXECUTABLE" "" "" ${ARGN})
  get_filename_component(template "${template}" ABSOLUTE)
  set(chmod "")
  if(A_EXECUTABLE)
    set(chmod "file(CHMOD \"\${_orv_dest}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)")
  endif()
  install(CODE "
    set(${variable} \"\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    set(_orv_dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    message(STATUS \"Installing: \${_orv_dest}\")
    configure_file(\"${template}\" \"\${_orv_dest}\" @ONLY)
    ${chmod}
  ")
endfunction()
