// The program's own libraries loaded on first use: the libraries that are there give their entries, and one
// that cannot be loaded says which and why, every time it is asked.

#include "platform/linux/LoadedModule.h"
#include "platform/linux/ModuleEntries.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

std::string failureOf(LoadedModule& module, const char* entry)
{
    try {
        module.entry(entry);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(LoadedModuleTest, TheProgramsLibrariesGiveTheirEntriesAndAMissingOneSaysWhich)
{
    for (const char* file : {modules::ocrFile, modules::pdfFile}) {
        SCOPED_TRACE(file);
        LoadedModule module(QString::fromLatin1(file));
        const char* entry = file == modules::ocrFile ? modules::recognizeTextEntry : modules::openPdfEntry;
        EXPECT_NE(module.entry(entry), nullptr);
        EXPECT_EQ(module.entry(entry), module.entry(entry));
        const std::string missingEntry = failureOf(module, "quorvel_no_such_entry");
        EXPECT_NE(missingEntry.find("quorvel_no_such_entry"), std::string::npos) << missingEntry;
    }

    LoadedModule missing(QStringLiteral("libquorvel-missing.so"));
    const std::string first = failureOf(missing, modules::openPdfEntry);
    EXPECT_NE(first.find("libquorvel-missing.so could not be loaded"), std::string::npos) << first;
    EXPECT_NE(first.find(LoadedModule::folders().constLast().toStdString()), std::string::npos)
        << "where it was looked for: " << first;
    EXPECT_EQ(failureOf(missing, modules::openPdfEntry), first) << "asked again";
}

} // namespace
} // namespace quorvel
