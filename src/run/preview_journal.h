#ifndef TIERLING_RUN_PREVIEW_JOURNAL_H_
#define TIERLING_RUN_PREVIEW_JOURNAL_H_

#include <string>

namespace tierling {

class FileSystem;

// The preview's account of the undo journal in the current directory.
struct JournalPreview {
  std::string section;  // from its heading on, each line ended with "\n"
  std::string warning;  // for an unfinished journal, a warning's text; else empty
};

// Whether there is a journal, from which run, in which state, and what
// tierling --undo would put back and leave alone now. Reads only, through
// `files`, which should refuse every change.
JournalPreview previewJournal(FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_RUN_PREVIEW_JOURNAL_H_
