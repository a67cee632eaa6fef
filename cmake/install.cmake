# The library for other programs, and what `cmake --install` lays out:
#   bin/                      sontra, sontra206, sontra-say, the voice tools
#   lib/                      libsontra.so.N (versioned, with its SONAME), libsontra.a
#   include/sontra/           sontra.hpp (C++), sontra.h (C)
#   lib/cmake/Sontra/         find_package(Sontra) gives Sontra::sontra
#   lib/pkgconfig/sontra.pc   pkg-config --cflags --libs sontra
#   share/man/man1/           sontra(1), sontra206(1), sontra-say(1), sd_sontra(1), the tools'
#   share/doc/sontra/         LICENSE
#   share/sontra/voices/      kal.db, its profile and its COPYING, when the demo has built them
#   libexec/speech-dispatcher-modules/sd_sontra, etc/speech-dispatcher/modules/sontra.conf
#                             the speech-dispatcher module (see speechd/CMakeLists.txt)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The shared library: the static library's sources built again as position-
# independent code, exporting the public interface only. Sanitizer and
# fuzzing builds do without it.
option(SONTRA_SHARED "Build the shared library" ON)
if(SONTRA_SHARED AND NOT SONTRA_SANITIZE AND NOT SONTRA_TSAN AND NOT SONTRA_FUZZ)
  add_library(sontra_shared SHARED ${core_sources})
  set_target_properties(sontra_shared PROPERTIES
    OUTPUT_NAME sontra
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    EXPORT_NAME sontra)
  # Whatever the static library is built and linked with (its include
  # directories, options and the libraries it rests on), this one is too.
  target_include_directories(sontra_shared
    PRIVATE $<TARGET_PROPERTY:sontra_core,INCLUDE_DIRECTORIES>
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(sontra_shared PRIVATE $<TARGET_PROPERTY:sontra_core,COMPILE_OPTIONS>)
  target_compile_definitions(sontra_shared PRIVATE $<TARGET_PROPERTY:sontra_core,COMPILE_DEFINITIONS>)
  target_link_libraries(sontra_shared PRIVATE $<TARGET_PROPERTY:sontra_core,LINK_LIBRARIES>)
  target_link_options(sontra_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/sontra.map)
  set_property(TARGET sontra_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sontra.map)
  target_compile_features(sontra_shared PUBLIC cxx_std_20)
  add_library(Sontra::sontra ALIAS sontra_shared)

  install(TARGETS sontra_shared EXPORT SontraTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT SontraTargets NAMESPACE Sontra:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sontra)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SontraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/SontraConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sontra)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/SontraConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/SontraConfig.cmake ${PROJECT_BINARY_DIR}/SontraConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sontra)
  # Relative to the file itself, so an installed tree can be moved.
  file(RELATIVE_PATH pc_to_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sontra.pc.in ${PROJECT_BINARY_DIR}/sontra.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sontra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The static library, for programs that link everything in.
set_target_properties(sontra_core PROPERTIES OUTPUT_NAME sontra)
install(TARGETS sontra_core ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/sontra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Programs: the two editions, the text-to-speech program when it is built,
# and every program under tools/.
install(TARGETS sontra sontra206 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sontra-say)
  install(TARGETS sontra-say RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
file(GLOB tool_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tools/*)
foreach(dir ${tool_dirs})
  if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
    get_property(tool_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(tool ${tool_targets})
      get_target_property(tool_type ${tool} TYPE)
      if(tool_type STREQUAL "EXECUTABLE")
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      endif()
    endforeach()
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/man/sontra.1 ${PROJECT_SOURCE_DIR}/man/sontra206.1
              ${PROJECT_SOURCE_DIR}/man/sontra-say.1 ${PROJECT_SOURCE_DIR}/man/sd_sontra.1
              ${PROJECT_SOURCE_DIR}/man/sontra-demovoice.1 ${PROJECT_SOURCE_DIR}/man/sontra-dbwriter.1
              ${PROJECT_SOURCE_DIR}/man/sontra-lpcvoice.1
              ${PROJECT_SOURCE_DIR}/man/sontra-voicebuild.1 ${PROJECT_SOURCE_DIR}/man/sontra-voice.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The English voice, when `bash .ci/run demo` has built it: where sontra-say
# looks for an installed voice, with the voice's own licence beside it.
install(FILES ${PROJECT_BINARY_DIR}/voices/kal.db ${PROJECT_BINARY_DIR}/voices/kal.profile
              ${PROJECT_BINARY_DIR}/voices/COPYING
        DESTINATION ${CMAKE_INSTALL_DATADIR}/sontra/voices OPTIONAL)
