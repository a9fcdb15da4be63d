# Shared build settings and the helpers every folder uses.

set(PARROTINE_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 reports impossible overlaps inside std::string assignments
  # (a known false positive of -Wrestrict).
  list(APPEND PARROTINE_WARNINGS -Wno-restrict)
endif()

if(PARROTINE_SANITIZE)
  add_compile_options(-fsanitize=${PARROTINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${PARROTINE_SANITIZE})
  # Sanitizer builds keep the debug checks, whatever the build type.
  add_compile_definitions(PARROTINE_DCHECKS)
endif()
if(PARROTINE_FUZZ)
  # Instrument all of our code for coverage; the fuzz executables add the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# parrotine_library(NAME DIR DEPS...): one library per source folder, made of every .cpp in it.
# A folder without sources yet is an interface library, so dependents can already name it.
function(parrotine_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${PARROTINE_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
