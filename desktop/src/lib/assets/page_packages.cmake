# Installs the page's npm packages from the lockfile (npm ci) unless what is installed is at least as
# new as package.json and package-lock.json, then touches STAMP.
# Arguments: NPM, PAGE_DIR, STAMP.
set(installed ${PAGE_DIR}/node_modules/.package-lock.json)
set(install FALSE)
foreach(manifest package.json package-lock.json)
  # IS_NEWER_THAN also holds when the installed record is missing.
  if(${PAGE_DIR}/${manifest} IS_NEWER_THAN ${installed})
    set(install TRUE)
  endif()
endforeach()
if(install)
  message(STATUS "Installing the page's npm packages from the lockfile")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
endif()
file(TOUCH ${STAMP})
