# One static library per layer of src/, linked only downward: main → site → llm → http_client → base,
# and site → http → base.
#
#   morvek_layer(<name> [USES <layer>...] SOURCES <file>...)
#
# makes morvek_<name> from the listed files of src/<name> (its inside in detail/), linked to
# morvek_<layer> for each layer it USES. Headers are found only through folders of the build
# tree made of symbolic links:
#   layers/public/<name>/<name>/  a link to each header of src/<name>, none to detail/: what a
#                                 layer that USES it sees;
#   layers/inside/<name>/<name>   a link to the whole of src/<name>: seen by the layer's own
#                                 files, and through morvek_inside by the tests, the fuzz
#                                 targets and the benchmarks.
# So an include of a layer above, of one not listed, or of another layer's detail/ names a file
# that is not there, and the build stops. Every .cpp of the folder and of its detail/ must be
# listed, so a new file cannot be left out unnoticed.
add_library(morvek_inside INTERFACE)

# Makes the symbolic link, or stops the configure step: without links nothing would keep a
# layer from another's files.
function(morvek_layer_link target link)
  file(CREATE_LINK ${target} ${link} RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    message(FATAL_ERROR "cannot make the symbolic link ${link} -> ${target} (${linked}). The "
                        "layers' include folders are made of links, and without them the build "
                        "cannot keep a layer from the files of another; configure where links "
                        "can be made (on Windows: Developer Mode, or an elevated shell).")
  endif()
endfunction()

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

  set(public ${PROJECT_BINARY_DIR}/layers/public/${name})
  set(inside ${PROJECT_BINARY_DIR}/layers/inside/${name})
  file(REMOVE_RECURSE ${public} ${inside})
  file(MAKE_DIRECTORY ${public}/${name} ${inside})
  # A new header configures again, so it gets its link.
  file(GLOB headers RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/*.hpp)
  foreach(header IN LISTS headers)
    morvek_layer_link(${folder}/${header} ${public}/${name}/${header})
  endforeach()
  morvek_layer_link(${folder} ${inside}/${name})

  add_library(morvek_${name} STATIC ${arg_SOURCES})
  target_include_directories(morvek_${name} PRIVATE ${inside} PUBLIC ${public})
  set_target_properties(morvek_${name} PROPERTIES MORVEK_INSIDE ${inside})
  foreach(used IN LISTS arg_USES)
    target_link_libraries(morvek_${name} PUBLIC morvek_${used})
  endforeach()
  target_include_directories(morvek_inside INTERFACE ${inside})
endfunction()
