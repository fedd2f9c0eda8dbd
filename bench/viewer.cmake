tl_add_bench(viewer_bench viewer_bench.cpp)
target_link_libraries(viewer_bench PRIVATE tl_viewer_core)

if(TARGET tl_viewer_ui)
  tl_add_bench(viewer_ui_bench viewer_ui_bench.cpp)
  target_link_libraries(viewer_ui_bench PRIVATE tl_viewer_ui)
endif()
