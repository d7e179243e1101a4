# The layers of the suite, lowest first, and the folders of each layer in order. Code in a folder
# may use (link, #include) the folders listed before it and its own, never a folder listed after
# it: the order is the dependency order, so there are no cycles between folders. Configuring
# checks every link of every library and program against this table (orv_check_layers); the test
# `layers.Includes` checks every #include of the sources (tests/layers/CheckIncludes.cmake).
#
# A library is named after its folder: the folder's path with "_" for "/" (platform/vdrive ->
# platform_vdrive), alone or followed by "_<part>" (engine -> engine_creator). A new folder is
# added here, at the place its dependencies give it. Test folders (tests/, <folder>/tests/) and
# bench/ may use every layer.
#
# This file is read both by the configuration and, in script mode, by the include check.

set(ORV_FOLDER_ORDER "")

macro(orv_layer layer)
  foreach(_orv_folder ${ARGN})
    list(LENGTH ORV_FOLDER_ORDER _orv_rank)
    list(APPEND ORV_FOLDER_ORDER ${_orv_folder})
    string(MAKE_C_IDENTIFIER "${_orv_folder}" _orv_id)
    set(ORV_RANK_${_orv_id} ${_orv_rank})
    set(ORV_LAYER_${_orv_id} ${layer})
  endforeach()
endmacro()

# Our layers in place of the Windows platform and the outside libraries (plain C++ where the
# driver uses them).
orv_layer(platform
  platform/vcl platform/com platform/fileio platform/win platform/registry platform/automation
  platform/audio platform/readcomp platform/sectorcodec platform/discrecords platform/cdtext platform/vdrive
  platform/orvhw platform/zederu platform/nt platform/kelvor platform/video platform/capture)
# Units every program shares: settings, streams, texts, tools, shared windows.
orv_layer(base
  base/textcodec base/streams base/tools base/registry base/settings base/titledb base/ui
  base/vclutil base/appsettings)
# Drives: the hardware library's binding, CD-Text of a drive, the device dialogs.
orv_layer(device
  device device/periphery device/dialogs)
# The writing engine, its track model, MP3 streams, the layout binding, reading tracks, and the
# automation objects of drives and status displays that every program's automation serves.
orv_layer(engine
  engine/mp3 engine engine/automation)
# The UDF packet-writing file system (plain C++ over the platform layers only), in rooms: the
# shared records, the on-disc format without a drive, the core on the kernel stand-in, the
# control interface, the Volume front (format and erase over it), the FUSE daemon, qmcmd.
orv_layer(driver
  driver/records driver/udf driver/core driver/control driver/front driver/fuse driver/tools)
# The packet-writing control centre and file-manager extension: the driver's client, its threads,
# format rules, windows and wizards, and the menu model of the extension.
orv_layer(packetwriting
  packetwriting packetwriting/ui packetwriting/shell)
# The disc copier: its core, its command line, its windows and its automation server.
orv_layer(copier
  copier copier/tools copier/ui copier/automation)
# The authoring core (reelmark without windows), video conversion, the command line and the
# conversion wizard.
orv_layer(authoring
  authoring authoring/picture authoring/core authoring/convert authoring/core/tools authoring/convert/ui)
# The label designer.
orv_layer(label
  label/objects label label/designer label/forms label/scan label/editor)
# Disc projects, their writing jobs, views, windows and automation.
orv_layer(project
  project project/datatrack project/ui project/jobs project/jobs/ui project/statusframe
  project/views project/label project/forms project/automation project/tools)
# reelmark's windows: above the label designer (its label page) and the jobs' shut-down window,
# below every program's own units.
orv_layer(authoringui
  authoring/ui)
# The programs: discwright's own units and main().
orv_layer(programs
  burner/cddb burner/audio burner apps/discwright apps/copyloom apps/reelmark apps/qmctrl apps/qmshex)

# Libraries the programs load by name at run time, so their names are fixed.
set(ORV_DESIGN_NAMED_LIBRARIES ORVHW zederu readcomp)

# The folder of a path relative to the source folder, or "" for test and benchmark folders.
function(orv_layer_folder path out)
  if(path MATCHES "(^|/)tests(/|$)" OR path MATCHES "^bench(/|$)")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# The rank of a folder in ORV_FOLDER_ORDER, or -1 when it is not declared.
function(orv_layer_rank folder out)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  if(DEFINED ORV_RANK_${id})
    set(${out} ${ORV_RANK_${id}} PARENT_SCOPE)
  else()
    set(${out} -1 PARENT_SCOPE)
  endif()
endfunction()

function(orv_layer_name folder out)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  set(${out} "${ORV_LAYER_${id}}" PARENT_SCOPE)
endfunction()

# Bounds the whole link closure of a target (a test program that proves a tier stands alone) to
# the given layer and those below it; checked by orv_check_layers.
function(orv_links_within target layer)
  set_property(GLOBAL APPEND PROPERTY ORV_LINK_BOUNDS "${target}|${layer}")
endfunction()

# Keeps the whole link closure of a target free of the given libraries (e.g. a core that must run
# without the window library: orv_links_without(project_jobs Qt6::Widgets Qt6::Gui)); checked by
# orv_check_layers, through our libraries and the imported ones alike.
function(orv_links_without target)
  foreach(item ${ARGN})
    set_property(GLOBAL APPEND PROPERTY ORV_LINK_EXCLUSIONS "${target}|${item}")
  endforeach()
endfunction()

# Every library `target` links, directly or through others, imported ones included, each as
# "<library>|<the library that links it>".
function(_orv_full_link_closure target out)
  set(seen "")
  set(pairs "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    set(links "")
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(item ${links})
      if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item MATCHES "[$<>]" OR NOT TARGET ${item} OR item IN_LIST seen)
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      list(APPEND seen ${item})
      list(APPEND pairs "${item}|${t}")
      list(APPEND todo ${item})
    endforeach()
  endwhile()
  set(${out} ${pairs} PARENT_SCOPE)
endfunction()

# The libraries of the suite that `target` links, directly or through others: the full closure
# without the imported libraries (Qt's and the other dependencies') and names that are no target
# of ours.
function(_orv_link_closure target out)
  _orv_full_link_closure(${target} pairs)
  set(ours "")
  foreach(pair ${pairs})
    string(REGEX REPLACE "\\|.*$" "" item "${pair}")
    if(item MATCHES "[:/-]")
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      list(APPEND ours ${item})
    endif()
  endforeach()
  set(${out} ${ours} PARENT_SCOPE)
endfunction()

# The layer folder of a library of the suite and its rank ("" and -1 for a test library).
function(_orv_library_layer item folder_out rank_out)
  get_target_property(idir ${item} SOURCE_DIR)
  file(RELATIVE_PATH irel ${CMAKE_SOURCE_DIR} ${idir})
  orv_layer_folder("${irel}" ifolder)
  set(irank -1)
  if(NOT ifolder STREQUAL "")
    orv_layer_rank("${ifolder}" irank)
  endif()
  set(${folder_out} "${ifolder}" PARENT_SCOPE)
  set(${rank_out} ${irank} PARENT_SCOPE)
endfunction()

# Every target defined below `dir`, recursively.
function(_orv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _orv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Checks the links of every library and program against the layer table; a link to a folder
# listed later, an undeclared folder, a library not named after its folder or a link to one of
# our libraries that does not exist (renamed?) fails the configuration.
function(orv_check_layers)
  _orv_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(faults "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    orv_layer_folder("${rel}" folder)
    if(folder STREQUAL "")
      continue()
    endif()
    orv_layer_rank("${folder}" rank)
    if(rank EQUAL -1)
      list(APPEND faults "${t}: its folder ${folder} has no layer; add it to cmake/Layers.cmake")
      continue()
    endif()
    orv_layer_name("${folder}" layer)
    if(NOT type STREQUAL "EXECUTABLE" AND NOT t IN_LIST ORV_DESIGN_NAMED_LIBRARIES)
      string(REPLACE "/" "_" prefix "${folder}")
      if(NOT t STREQUAL prefix AND NOT t MATCHES "^${prefix}_")
        list(APPEND faults "${t}: a library of ${folder} is named ${prefix} or ${prefix}_<part>")
      endif()
    endif()
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    list(REMOVE_DUPLICATES links)
    foreach(item ${links})
      # Private links of a static library reach its users as $<LINK_ONLY:name>.
      if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item MATCHES "[$<>:/-]")
        continue()
      endif()
      if(NOT TARGET ${item})
        if(item MATCHES "^(platform|base|device|engine|label|project|burner|copier|authoring|driver|packetwriting|apps)_")
          list(APPEND faults "${t} links ${item}, which is no library of the suite (renamed?)")
        endif()
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      _orv_library_layer(${item} ifolder irank)
      if(ifolder STREQUAL "")
        list(APPEND faults "${t} (${folder}) links ${item}, which belongs to the tests")
        continue()
      endif()
      if(irank GREATER rank)
        orv_layer_name("${ifolder}" ilayer)
        list(APPEND faults "${t} (${folder}, layer ${layer}) links ${item} (${ifolder}, layer ${ilayer}), which lies above it")
      endif()
    endforeach()
  endforeach()
  get_property(bounds GLOBAL PROPERTY ORV_LINK_BOUNDS)
  foreach(bound ${bounds})
    string(REPLACE "|" ";" bound "${bound}")
    list(GET bound 0 t)
    list(GET bound 1 top)
    if(NOT TARGET ${t})
      continue()
    endif()
    set(toprank -1)
    foreach(folder ${ORV_FOLDER_ORDER})
      orv_layer_name("${folder}" l)
      if(l STREQUAL top)
        orv_layer_rank("${folder}" toprank)
      endif()
    endforeach()
    _orv_link_closure(${t} closure)
    foreach(item ${closure})
      _orv_library_layer(${item} ifolder irank)
      if(ifolder STREQUAL "")
        continue()
      endif()
      if(irank GREATER toprank)
        orv_layer_name("${ifolder}" ilayer)
        list(APPEND faults "${t} is bounded to the layer ${top} and below, but links ${item} (${ifolder}, layer ${ilayer})")
      endif()
    endforeach()
  endforeach()
  get_property(exclusions GLOBAL PROPERTY ORV_LINK_EXCLUSIONS)
  foreach(exclusion ${exclusions})
    string(REPLACE "|" ";" exclusion "${exclusion}")
    list(GET exclusion 0 t)
    list(GET exclusion 1 banned)
    if(NOT TARGET ${t} OR NOT TARGET ${banned})
      continue()
    endif()
    get_target_property(banned_aliased ${banned} ALIASED_TARGET)
    if(banned_aliased)
      set(banned ${banned_aliased})
    endif()
    _orv_full_link_closure(${t} closure)
    foreach(pair ${closure})
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 item)
      list(GET pair 1 by)
      if(item STREQUAL banned)
        list(APPEND faults "${t} must not link ${banned}, but links it through ${by}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Links against the layers (cmake/Layers.cmake):\n  ${text}")
  endif()
endfunction()
