// A temporary folder tree for the file and database selectors of the
// universal function: root/ (the root folder), root/data/ (the data folder)
// with the database folder root/data/CAT/, root/deposit/ (the deposit
// folder), and a folder outside all of them. A dummy context carries the
// master-file path root/data/CAT/CAT and one record slot. MakeBooks adds a
// database BOOKS on disk, named by root/data/BOOKS.PAR.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/storage/db_context.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace tolma_test {

class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = MakeTemporary("files");
        outside_ = MakeTemporary("outside");
        std::filesystem::create_directories(root_ + "/data/CAT");
        std::filesystem::create_directories(root_ + "/deposit");
        tolma_uatab_init(nullptr, nullptr, nullptr, (root_ + "/").c_str(), (root_ + "/data/").c_str());
        tolma_init_DepositPath((root_ + "/deposit/").c_str());
        tolma_set_options(0, 0, 0);
        space_ = Tolmainit();
        ASSERT_EQ(TolmaInitSpaceDummy(space_), 0);
        std::free(space_->MstPath);
        space_->MstPath = ::strdup((root_ + "/data/CAT/CAT").c_str());
        ASSERT_EQ(Tolmanewrec(space_, 0), 0);
    }
    void TearDown() override {
        Tolmaclose(space_);
        tolma_uatab_init(nullptr, nullptr, nullptr, "", "");
        tolma_init_DepositPath("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        std::filesystem::remove_all(outside_, ec);
    }

    static std::string MakeTemporary(const std::string& name) {
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/" + name + "_XXXXXX";
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        return pattern;
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    }

    std::string Db() const { return root_ + "/data/CAT/"; }

    using TermPostings = std::vector<std::pair<std::string, tolma::TPosting>>;
    using RecordFields = std::vector<std::pair<int32_t, std::string>>;

    // BOOKS in root/data/books/ with records 1..count (fields(mfn); record
    // deleted logically deleted, 0 for none) and the postings (then the one
    // of deadTerm deleted); answers the database's path without extension.
    std::string MakeBooks(int count, const std::function<RecordFields(int)>& fields, int deleted,
                          const TermPostings& postings, const std::string& deadTerm = "") {
        const std::string books = root_ + "/data/books/BOOKS";
        std::filesystem::create_directories(root_ + "/data/books");
        Write(root_ + "/data/BOOKS.PAR", "1=" + root_ + "/data/books/\r\n2=" + root_ + "/data/books/\r\n");
        EXPECT_EQ(TolmainitNewDB(books.c_str()), 0);
        TDbSpace* writer = Tolmainit();
        EXPECT_EQ(Tolmainitmst(writer, books.c_str(), 1), 0);
        for (int mfn = 1; mfn <= count; ++mfn) {
            EXPECT_EQ(Tolmanewrec(writer, 0), 0);
            for (const auto& [tag, text] : fields(mfn)) EXPECT_EQ(Tolmafldadd(writer, 0, tag, 0, text.c_str()), 0);
            if (mfn == deleted) {
                EXPECT_EQ(Tolmarecdel(writer, 0), 0);
            }
            EXPECT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);
        WriteTerms(books, postings, deadTerm);
        return books;
    }

    // An inverted file at base with the postings, then the posting
    // {1, 1, 1, 1} of deadTerm deleted (none for an empty deadTerm).
    void WriteTerms(const std::string& base, const TermPostings& postings, const std::string& deadTerm) {
        for (const char* ext : {".n01", ".l01", ".ifp"}) Write(base + ext, "");
        TDbSpace* terms = tolma::CreateContext();
        EXPECT_EQ(tolma::OpenInvertedFileForUpdate(*terms, base.c_str()), 0);
        for (const auto& [term, posting] : postings) EXPECT_EQ(tolma::InsertTermPosting(*terms, term.c_str(), posting), 0);
        if (!deadTerm.empty()) {
            EXPECT_EQ(tolma::DeletePosting(*terms, deadTerm.c_str(), tolma::TPosting{1, 1, 1, 1}), 0);
        }
        tolma::DestroyContext(terms);
    }

    std::string root_;
    std::string outside_;
    TDbSpace* space_ = nullptr;
};

}  // namespace tolma_test
