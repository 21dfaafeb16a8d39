# One static library per layer of src/, linked only downward: main → server → llm → http_client → base,
# and server → http → base.
#
#   morvek_layer(<name> [USES <layer>...] SOURCES <file>...)
#
# makes morvek_<name> from the listed files of src/<name> (its private ones in detail/), linked
# to morvek_<layer> for each layer it USES. Its include root is a folder of the build tree
# holding links to src/<name> and to the folders of the layers it uses, nothing else: an
# include of a layer above it (or of one it does not list) names a file that is not there, and
# the build stops. Every .cpp of the
# folder and of its detail/ must be listed, so a new file cannot be left out unnoticed.
function(morvek_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;SOURCES")
  set(folder ${PROJECT_SOURCE_DIR}/src/${name})

  file(GLOB present RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/detail/*.cpp)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST arg_SOURCES)
      message(FATAL_ERROR "src/${name}/${file} is in no source list: add it to "
                          "src/${name}/CMakeLists.txt")
    endif()
  endforeach()

  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(visible IN ITEMS ${name} ${arg_USES})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${visible} ${root}/${visible} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # Without links (a Windows host without the right to make them) the layering is not
      # checked by the compiler, but the program still builds.
      message(WARNING "cannot link ${root}/${visible} (${linked}); layering not enforced")
      set(root ${PROJECT_SOURCE_DIR}/src)
      break()
    endif()
  endforeach()

  add_library(morvek_${name} STATIC ${arg_SOURCES})
  target_include_directories(morvek_${name} PUBLIC ${root})
  foreach(used IN LISTS arg_USES)
    target_link_libraries(morvek_${name} PUBLIC morvek_${used})
  endforeach()
endfunction()
