# reelkeeper_source_listing(<file> <sources>...): keeps <file> holding the sorted list of <sources>,
# rewritten only when that list changes. A build step that depends on <file> therefore also runs
# again when a source is removed or renamed, which the sources' own times never show.
function(reelkeeper_source_listing file)
  set(sources ${ARGN})
  list(SORT sources)
  list(JOIN sources "\n" listing)
  file(CONFIGURE OUTPUT ${file} CONTENT "${listing}\n" @ONLY)
endfunction()
