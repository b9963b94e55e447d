// Byte order of the disk words: big-endian and little-endian loads and stores.
#include "engine/foundation/byte_order.h"

#include <gtest/gtest.h>

namespace tolma {
namespace {

TEST(WordHelpers, BigAndLittleEndian) {
    uint8_t b[4];
    StoreBe32(b, 0x01020304);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(LoadBe32(b), 0x01020304u);
    EXPECT_EQ(LoadLe32(b), 0x04030201u);
    StoreBe16(b, 0xABCD);
    EXPECT_EQ(LoadBe16(b), 0xABCD);
    StoreLe16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(LoadLe16(b), 0xABCD);
    StoreLe32(b, 0xFFFFFFFE);
    EXPECT_EQ(LoadLe32(b), 0xFFFFFFFEu);
    StoreBe32(b, 0xFFFFFFFF);
    EXPECT_EQ(LoadBe32Signed(b), -1);
}

}  // namespace
}  // namespace tolma
