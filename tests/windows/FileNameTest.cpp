// File names beyond the ANSI code page: the streams take UTF-8 names and
// open the files that Windows knows by the same UTF-16 names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

using tztest::Bytes;
using tztest::TempDir;

class Utf8Name : public ::testing::TestWithParam<const char*> {};

// What TFileStream writes under a name is there under that name for
// Windows' own calls, and reads back through the stream.
TEST_P(Utf8Name, SameFileForTheStreamsAndForWindows)
{
    TempDir dir;
    // Joined by hand: a path made of a narrow string takes it in the ANSI
    // code page.
    const std::string name = dir.Path() + "/" + GetParam();
    const Bytes content = tztest::RandomData(100000, 3);
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer(content.data(), int32_t(content.size()));
    }
    const auto path = std::filesystem::u8path(name);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_TRUE(tztest::SameBytes(tztest::ReadFile(path), content));

    TMemoryStream in;
    in.LoadFromFile(name);
    EXPECT_TRUE(tztest::SameBytes(Bytes(static_cast<const char*>(in.Memory()), size_t(in.Size())), content));
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8Name,
                         ::testing::Values("Gr\xc3\xbc\xc3\x9f"
                                           "e.dat",                                  // German
                                           "\xe6\x97\xa5\xe6\x9c\xac.dat",           // Japanese
                                           "\xf0\x9f\x93\xa6 box.dat",               // outside the BMP
                                           "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2.dat"),  // Russian
                         [](const auto& Info) { return "name" + std::to_string(Info.index); });

// A name that is not UTF-8 is refused, not opened under another name.
TEST(Utf8Name, InvalidUtf8IsRefused)
{
    TempDir dir;
    const std::string name = dir.Path() + "/bad\xff\xfe.dat";
    EXPECT_THROW(TFileStream(name, fmCreate), EFCreateError);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(dir.Path())));
}

}  // namespace
