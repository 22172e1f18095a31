# Terminal tests: openpty for the colour decision on a real terminal.
if(TARGET term_tests)
  target_link_libraries(term_tests PRIVATE util)
endif()
