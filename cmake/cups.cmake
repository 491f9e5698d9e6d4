# Tests that print through the CUPS PDF queue find their job by its file in the queue's one output
# folder: they never run at the same time, or one would read another's job.
foreach(t test_print_helper test_text_print test_pdf_layout test_pdv_screen test_historico_impressao)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK cups_pdf_queue)
  endif()
endforeach()
