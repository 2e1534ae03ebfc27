/*
 * Locates corpus files below a folder that the TZLIB_CORPORA macro fixes at compile time.
 */
#include "Corpus.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tztest {

std::string CorpusDir()
{
    return TZLIB_CORPORA;
}

std::vector<std::string> CorpusNames()
{
    std::ifstream manifest(CorpusDir() + "/MANIFEST.tsv");
    std::vector<std::string> names;
    std::string line;
    // Without a manifest this read and the loop's both fail, so the list stays empty.
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string corpus, file;
        // The first two columns make the name; a line without a tab is skipped.
        if (std::getline(fields, corpus, '\t') && std::getline(fields, file, '\t'))
            names.push_back(corpus + "/" + file);
    }
    return names;
}

std::string CorpusFile(const std::string& Name)
{
    std::string path = CorpusDir() + "/" + Name;
    return std::filesystem::is_regular_file(path) ? path : std::string();
}

}  // namespace tztest
