// The secrets of the data formats: the default password of enciphered zip entries and the
// table and key of the ".skv" cipher of enciphered data files. They are settings, not
// constants: one process-wide object starts with the built-in values, the environment may
// override them (SKV_ZIP_PASSWORD, SKV_DATA_CIPHER_KEY, SKV_DATA_CIPHER_TABLE as 256 hex
// digits) and a caller may set them. Set them at start-up, before any archive or enciphered
// file is read; readers do not lock.
#pragma once

#include <cstddef>
#include <cstdint>

class TDataCipherSettings {
public:
    static constexpr size_t TableSize = 128;
    static constexpr size_t KeyLength = 57;
    static constexpr size_t MaxZipPasswordLength = 64;

    // The process-wide settings; the first call reads the environment.
    static TDataCipherSettings& get();

    const uint8_t* getTable() const { return mTable; }
    // The key text: exactly KeyLength characters.
    const char* getKey() const { return mKey; }
    const char* getZipPassword() const { return mZipPassword; }

    // Each setter refuses (false, a log line, nothing changed) a value of the wrong shape.
    bool setTable(const uint8_t* table, size_t size);
    bool setKey(const char* key);
    bool setZipPassword(const char* password);

    // Back to the built-in values.
    void resetToDefaults();
    // Applies the environment's overrides over the current values.
    void loadFromEnvironment();

private:
    TDataCipherSettings();

    uint8_t mTable[TableSize];
    char mKey[KeyLength + 1];
    char mZipPassword[MaxZipPasswordLength + 1];
};
