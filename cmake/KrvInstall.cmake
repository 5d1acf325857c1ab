# Where `cmake --install` (and the Debian package) puts what it installs.
#
# The services run their programs from fixed folders, which are their
# defaults in the machine hive (services/updateservice/update_settings.h):
# FlashTool in the Walrin folder of the services folder /opt/tova/Vexa/Services/,
# devlog_agent as /opt/tova/VexaLogService/devlog_agent. Those folders do not
# move with the prefix. The device layer's folder is the Walrin folder: it
# holds FlashTool and the libraries, with Components/FlashManager/ beside
# them, as the build tree's bin/ does, so their run paths are the same in
# both trees. Programs installed elsewhere reach that folder through a run
# path relative to themselves ($ORIGIN). The tools on the PATH are links in
# the prefix's bin/ (sbin/ for the services) to the real files, which find
# their folder through /proc/self/exe and $ORIGIN, both the link's target.
# ldd (and adequate, which runs it) reads $ORIGIN of a link as the link's
# folder: a linked program's run path names the device layer's folder after
# its $ORIGIN elements, so that the libraries resolve there too.
include(GNUInstallDirs)

set(KRV_INSTALL_OPT /opt/tova)
set(KRV_INSTALL_DEVICE_LAYER ${KRV_INSTALL_OPT}/Vexa/Services/Walrin)
set(KRV_INSTALL_COMPONENTS ${KRV_INSTALL_DEVICE_LAYER}/Components/FlashManager)
set(KRV_INSTALL_UPDATE_SERVICE ${KRV_INSTALL_OPT}/Vexa)
set(KRV_INSTALL_LOG_SERVICE ${KRV_INSTALL_OPT}/VexaLogService)
set(KRV_INSTALL_TOOLS ${KRV_INSTALL_OPT}/bin)

# krv_install_program(<target> DESTINATION <folder> [LINK <bin|sbin>])
#
# Installs a program into <folder> (absolute), with a run path that finds
# the device layer's libraries from there, and, with LINK, a symbolic link to
# it in the prefix's bin/ or sbin/ (made at install time, under DESTDIR, for
# the prefix the install is given). The link names the program by its
# absolute path, as Debian wants of a link from one top-level folder into
# another (/usr into /opt).
function(krv_install_program target)
  cmake_parse_arguments(P "" "DESTINATION;LINK" "" ${ARGN})
  set(run_path "$ORIGIN")
  if(NOT P_DESTINATION STREQUAL KRV_INSTALL_DEVICE_LAYER)
    file(RELATIVE_PATH to_layer ${P_DESTINATION} ${KRV_INSTALL_DEVICE_LAYER})
    string(APPEND run_path ":$ORIGIN/${to_layer}")
  endif()
  if(P_LINK)
    string(APPEND run_path ":${KRV_INSTALL_DEVICE_LAYER}")
  endif()
  # The build tree keeps the same run path: its first element finds the
  # libraries beside the program in bin/.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} RUNTIME DESTINATION ${P_DESTINATION})
  if(NOT P_LINK)
    return()
  endif()
  if(P_LINK STREQUAL "bin")
    set(link_dir ${CMAKE_INSTALL_BINDIR})
  elseif(P_LINK STREQUAL "sbin")
    set(link_dir ${CMAKE_INSTALL_SBINDIR})
  else()
    message(FATAL_ERROR "krv_install_program: LINK is bin or sbin, not ${P_LINK}")
  endif()
  set(name $<TARGET_FILE_NAME:${target}>)
  install(CODE "
    set(krv_link_dir \"\${CMAKE_INSTALL_PREFIX}/${link_dir}\")
    set(krv_link_target \"${P_DESTINATION}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${krv_link_dir}/${name} -> \${krv_link_target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${krv_link_dir}\")
    file(CREATE_LINK \"\${krv_link_target}\" \"\$ENV{DESTDIR}\${krv_link_dir}/${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${krv_link_dir}/${name}\")
  ")
endfunction()
