# How the real-CIMOM suite's own providers are built: one MODULE library lib<name>.so with the
# binding's CmpiImpl.cpp compiled in (its symbols stay visible: libtarviksmash binds to them),
# linked with the installed libtarviksmash and the Tarvik base library, installed into sfcb's
# provider directory. Cache variables, set by realcimom/lib/build.sh:
#   CMPI_CPP_IMPL        the binding's CmpiImpl.cpp (published or patched copy)
#   TARVIK_BASE_LIBRARY  the Tarvik base library (libtarvik.so)
#   CMPI_PROVIDER_DIR    install directory of the provider library
#   TARVIK_TEST_USERS    the suite's users file (providers that read it)
include(GNUInstallDirs)
set(CMPI_CPP_IMPL "" CACHE FILEPATH "The CMPI C++ binding's CmpiImpl.cpp")
set(TARVIK_BASE_LIBRARY "" CACHE FILEPATH "The Tarvik base library")
set(CMPI_PROVIDER_DIR "${CMAKE_INSTALL_LIBDIR}/cmpi" CACHE PATH "Provider install directory")
set(TARVIK_TEST_USERS "" CACHE FILEPATH "The suite's users file")

find_package(TarvikSmash 1 REQUIRED)
if(NOT EXISTS "${CMPI_CPP_IMPL}" OR NOT EXISTS "${TARVIK_BASE_LIBRARY}")
  message(FATAL_ERROR "Set CMPI_CPP_IMPL and TARVIK_BASE_LIBRARY")
endif()
get_target_property(_tarvik_includes TarvikSmash::tarviksmash INTERFACE_INCLUDE_DIRECTORIES)
find_path(_tarvik_cmpi_dir CmpiBroker.h PATHS ${_tarvik_includes} PATH_SUFFIXES cmpi
          NO_DEFAULT_PATH)

set(_tarvik_common_dir "${CMAKE_CURRENT_LIST_DIR}/../common")

function(tarvik_test_provider name)
  add_library(${name} MODULE ${ARGN} "${CMPI_CPP_IMPL}")
  # CmpiImpl.cpp includes its siblings as "CmpiInstance.h"; its warnings are not ours.
  set_source_files_properties("${CMPI_CPP_IMPL}" PROPERTIES
    INCLUDE_DIRECTORIES "${_tarvik_cmpi_dir}" COMPILE_OPTIONS "-w")
  target_include_directories(${name} PRIVATE "${_tarvik_common_dir}")
  target_compile_features(${name} PRIVATE cxx_std_11)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  if(TARVIK_TEST_USERS)
    target_compile_definitions(${name} PRIVATE TARVIK_TEST_USERS="${TARVIK_TEST_USERS}")
  endif()
  target_link_libraries(${name} PRIVATE TarvikSmash::tarviksmash "${TARVIK_BASE_LIBRARY}")
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES PREFIX "lib" INSTALL_RPATH_USE_LINK_PATH TRUE)
  install(TARGETS ${name} LIBRARY DESTINATION "${CMPI_PROVIDER_DIR}")
endfunction()
