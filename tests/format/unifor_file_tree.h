// A temporary folder tree for the file selectors of the universal function:
// root/ (the root folder), root/data/ (the data folder) with the database
// folder root/data/CAT/, root/deposit/ (the deposit folder), and a folder
// outside all of them. A dummy context carries the master-file path
// root/data/CAT/CAT and one record slot.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

    std::string root_;
    std::string outside_;
    TDbSpace* space_ = nullptr;
};

}  // namespace tolma_test
