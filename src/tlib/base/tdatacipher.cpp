/*
 * Holds the table, key and zip password in one object, built on the first call of get().
 * Construction copies in the built-in values and then lets environment variables replace them one
 * by one through the same setters that callers use, so both routes pass the same shape checks. A
 * refused value leaves the current one in place. The getters hand out pointers into the object, so
 * a later set or reset changes what an already fetched pointer shows.
 */
#include "tlib/base/tdatacipher.h"

#include "tlib/base/tlog.h"

#include <cstdlib>
#include <cstring>

namespace {

// The built-in values. Data files and archives made for the game are enciphered with these.
const uint8_t DefaultTable[TDataCipherSettings::TableSize] = {
    0xac, 0xe9, 0x62, 0x67, 0x58, 0x1a, 0xcb, 0x4b, 0x36, 0xfd, 0x3b, 0x68, 0x1a, 0xee, 0xe1, 0x32,
    0x93, 0xfb, 0x94, 0xdb, 0xcd, 0x14, 0xb8, 0xe3, 0xaf, 0x53, 0x0c, 0xf3, 0x8f, 0x5d, 0xe8, 0x2a,
    0x1e, 0x93, 0xa9, 0xe2, 0xcc, 0x64, 0x91, 0xe4, 0x2b, 0x05, 0xce, 0xdc, 0x89, 0x7f, 0xb0, 0x30,
    0x67, 0xa8, 0x83, 0x7f, 0x72, 0x67, 0x87, 0xf0, 0x50, 0xec, 0x46, 0x09, 0x51, 0x7c, 0xea, 0xb1,
    0x11, 0x0b, 0x09, 0x78, 0xb0, 0xf0, 0xe9, 0xb4, 0xcb, 0x46, 0x58, 0xd9, 0xba, 0xff, 0xd6, 0xc2,
    0x61, 0xdc, 0xcc, 0xb0, 0x31, 0xb9, 0x1c, 0x3c, 0xdb, 0x35, 0x87, 0x35, 0x08, 0x02, 0x17, 0xe6,
    0x7b, 0x57, 0x90, 0x95, 0x1b, 0xeb, 0xf9, 0x56, 0xc5, 0x86, 0x22, 0xe8, 0xb7, 0x84, 0x6c, 0xab,
    0x2e, 0x8d, 0xf5, 0xe2, 0x4f, 0x8f, 0x35, 0xcd, 0x8b, 0xba, 0xb7, 0x72, 0xd6, 0xe2, 0x84, 0xbe,
};
const char DefaultKey[] = "kOhtPjT3ADnEyyfJaO7D8UhoMLuimns2EWmOm6OLA7qunGMy!0TzY_8mh";
const char DefaultZipPassword[] = "vkAawC00Tf1mimKlkHgXSGAnigHnLJN2";

// resetToDefaults copies sizeof(DefaultKey) bytes into mKey, which has room for KeyLength
// characters and the terminator; a longer text would overrun it.
static_assert(sizeof(DefaultKey) == TDataCipherSettings::KeyLength + 1, "the key text has 57 characters");
static_assert(sizeof(DefaultZipPassword) == 33, "the zip password has 32 characters");

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative marks a character that is no hex digit, since 0 is a valid digit value.
    return -1;
}

} // namespace

TDataCipherSettings& TDataCipherSettings::get()
{
    static TDataCipherSettings settings;
    return settings;
}

TDataCipherSettings::TDataCipherSettings()
{
    // The defaults must come first: they fill every member, so an absent or refused override still
    // leaves a usable value.
    resetToDefaults();
    loadFromEnvironment();
}

void TDataCipherSettings::resetToDefaults()
{
    memcpy(mTable, DefaultTable, TableSize);
    memcpy(mKey, DefaultKey, sizeof(DefaultKey));
    memcpy(mZipPassword, DefaultZipPassword, sizeof(DefaultZipPassword));
}

bool TDataCipherSettings::setTable(const uint8_t* table, size_t size)
{
    if (!table || size != TableSize) {
        TLog::printf(LOG_ERROR, "Data cipher table must have %d bytes", (int)TableSize);
        return false;
    }
    memcpy(mTable, table, TableSize);
    return true;
}

bool TDataCipherSettings::setKey(const char* key)
{
    if (!key || strlen(key) != KeyLength) {
        TLog::printf(LOG_ERROR, "Data cipher key must have %d characters", (int)KeyLength);
        return false;
    }
    memcpy(mKey, key, KeyLength + 1);
    return true;
}

bool TDataCipherSettings::setZipPassword(const char* password)
{
    // A null password counts as length 0 and is refused like an empty one.
    size_t n = password ? strlen(password) : 0;
    if (n == 0 || n > MaxZipPasswordLength) {
        TLog::printf(LOG_ERROR, "Zip password must have 1 to %d characters", (int)MaxZipPasswordLength);
        return false;
    }
    // The extra byte is the terminator, which getZipPassword's callers need because the length is
    // not stored.
    memcpy(mZipPassword, password, n + 1);
    return true;
}

void TDataCipherSettings::loadFromEnvironment()
{
    if (const char* password = getenv("SKV_ZIP_PASSWORD"))
        setZipPassword(password);
    if (const char* key = getenv("SKV_DATA_CIPHER_KEY"))
        setKey(key);
    if (const char* hex = getenv("SKV_DATA_CIPHER_TABLE")) {
        uint8_t table[TableSize];
        // The length check comes before the loop, so index 2 * i + 1 stays within the text.
        bool ok = strlen(hex) == 2 * TableSize;
        for (size_t i = 0; ok && i < TableSize; ++i) {
            int high = hexDigit(hex[2 * i]);
            int low = hexDigit(hex[2 * i + 1]);
            ok = high >= 0 && low >= 0;
            // The first digit of a pair is the high half: "a7" gives 10 * 16 + 7 = 167. After a
            // bad digit the value is meaningless, but ok is then false and the local table is
            // dropped whole.
            table[i] = static_cast<uint8_t>(high * 16 + low);
        }
        if (ok)
            setTable(table, TableSize);
        else
            TLog::printf(LOG_ERROR, "SKV_DATA_CIPHER_TABLE must hold %d hex digits", (int)(2 * TableSize));
    }
}
