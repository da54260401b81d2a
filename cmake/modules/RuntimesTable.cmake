# Reads the table of runtimes, packaging/runtimes.json:
#   diamond_runtimes(<static|windows> <variable>)
# sets variable to the names of that kind of download's runtimes, in order;
#   diamond_runtime_field(<static|windows> <index> <field> <variable>)
# to a field of the runtime at that index, a list where the field is one;
#   diamond_runtimes_source(<variable>)
# to the sentence that says where a runtime's source is.
set(DIAMOND_RUNTIMES_TABLE "${CMAKE_CURRENT_LIST_DIR}/../../packaging/runtimes.json")

function(diamond_runtimes kind variable)
  file(READ "${DIAMOND_RUNTIMES_TABLE}" table)
  string(JSON count LENGTH "${table}" ${kind})
  math(EXPR last "${count} - 1")
  set(names)
  # cmake-lint 0.6 knows foreach(RANGE) of two bounds only, not of its one stop.
  # cmake-lint: disable=E1120
  foreach(index RANGE ${last})
    string(JSON name GET "${table}" ${kind} ${index} name)
    list(APPEND names ${name})
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

function(diamond_runtime_field kind index field variable)
  file(READ "${DIAMOND_RUNTIMES_TABLE}" table)
  string(JSON value GET "${table}" ${kind} ${index} ${field})
  string(JSON type TYPE "${table}" ${kind} ${index} ${field})
  if(type STREQUAL "ARRAY")
    string(JSON count LENGTH "${value}")
    math(EXPR last "${count} - 1")
    set(items)
    # cmake-lint 0.6 knows foreach(RANGE) of two bounds only, not of its one stop.
    # cmake-lint: disable=E1120
    foreach(item RANGE ${last})
      string(JSON text GET "${value}" ${item})
      list(APPEND items "${text}")
    endforeach()
    set(value ${items})
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

function(diamond_runtimes_source variable)
  file(READ "${DIAMOND_RUNTIMES_TABLE}" table)
  string(JSON value GET "${table}" source)
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
