# ORVELVPN_SANITIZE: a comma-separated -fsanitize= list ("address,undefined", "thread") or empty.
set(ORVELVPN_SANITIZE "" CACHE STRING "Sanitizers for every target")
if(ORVELVPN_SANITIZE)
  add_compile_options(-fsanitize=${ORVELVPN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVELVPN_SANITIZE})
endif()
