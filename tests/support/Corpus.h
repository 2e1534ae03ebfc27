// The shared corpora: real files beside the source tree, an extra that a
// test uses when it is there. Their place is set once, by the build.
#pragma once

#include <string>
#include <vector>

namespace tztest {

// The folder of the corpora, whether or not it exists.
std::string CorpusDir();

// The files that MANIFEST.tsv lists, by name below CorpusDir()
// ("canterbury/alice29.txt"), in its order; empty without the corpora.
std::vector<std::string> CorpusNames();

// The path of the corpus file Name; empty when it is not there.
std::string CorpusFile(const std::string& Name);

}  // namespace tztest
