#include "core/secret_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "support/freed_memory.h"

using cw::secret_text::ApiKey;
using cw::test::FreedWatch;

namespace {
const std::string kKey = "sk-test-4f1c9a7e2b6d8035a1c4e7f90b2d6e83";  // long enough for the heap
}

static_assert(!std::is_copy_constructible_v<ApiKey> && !std::is_copy_assignable_v<ApiKey>);

TEST(ApiKey, TheWatchSeesAnUnwipedBuffer) {
    // The check below only means something if a plain string is caught.
    auto plain = std::make_unique<std::string>(kKey);
    FreedWatch w(kKey, plain->data());
    plain.reset();
    EXPECT_EQ(w.examined, 1);
    EXPECT_EQ(w.holding, 1);
}

TEST(ApiKey, ReleasedBuffersHoldNoCopy) {
    {
        auto key = std::make_unique<ApiKey>(kKey);
        ASSERT_EQ(key->view(), kKey);
        FreedWatch w(kKey, key->c_str());
        key.reset();
        EXPECT_EQ(w.examined, 1);
        EXPECT_EQ(w.holding, 0);
    }
    {
        // Taking over a string: its buffer moves, nothing of the key is left in the source.
        std::string source = kKey;
        const void* buffer = source.data();
        auto key = std::make_unique<ApiKey>(std::move(source));
        EXPECT_EQ(key->c_str(), buffer);
        FreedWatch w(kKey, buffer);
        key.reset();
        EXPECT_EQ(w.holding, 0);
        EXPECT_EQ(w.examined, 1);
    }
    {
        // A move leaves the key in one place only, and the replaced key is wiped.
        ApiKey a(kKey);
        ApiKey b("sk-other-key-0000000000000000000000000000");
        const void* old_b = b.c_str();
        FreedWatch w("sk-other-key", old_b);
        b = std::move(a);
        EXPECT_EQ(b.view(), kKey);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(w.holding, 0);
    }
}

TEST(ApiKey, ShortKeysInsideTheObjectAreWiped) {
    // A short key lives in the string object itself: check the object's bytes after the destructor.
    alignas(ApiKey) unsigned char storage[sizeof(ApiKey)];
    auto* key = new (storage) ApiKey("k-short1");
    key->~ApiKey();
    EXPECT_EQ(memmem(storage, sizeof storage, "k-short1", 8), nullptr);

    std::string source = "k-short2";
    ApiKey taken(std::move(source));
    EXPECT_EQ(memmem(source.data(), source.capacity(), "k-short2", 8), nullptr);
    EXPECT_EQ(taken.view(), "k-short2");
}
