# Included after the project() of every build that goes into a release file (ours, and libcurl's
# through CMAKE_PROJECT_INCLUDE), so that two builds of one commit give the same bytes wherever
# the clone lies: paths in the objects name the folder inside the clone, never the clone itself,
# and archives carry no dates or owners. The date wanted by __DATE__ comes from SOURCE_DATE_EPOCH,
# which `make release` sets to the commit's time.
get_filename_component(_morvek_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
add_compile_options("-ffile-prefix-map=${_morvek_root}=.")
# Dependency folders put outside the clone get a fixed name of their own.
foreach(_morvek_var MORVEK_RELEASE_DEPS MORVEK_WINDOWS_DEPS)
  if(DEFINED ENV{${_morvek_var}})
    get_filename_component(_morvek_deps "$ENV{${_morvek_var}}" ABSOLUTE)
    add_compile_options("-ffile-prefix-map=${_morvek_deps}=${_morvek_var}")
  endif()
endforeach()
foreach(_morvek_lang C CXX)
  set(CMAKE_${_morvek_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_morvek_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_morvek_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
unset(_morvek_root)
unset(_morvek_deps)
unset(_morvek_var)
unset(_morvek_lang)
