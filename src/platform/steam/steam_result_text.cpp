// The texts of Steam's result codes, in our own words, as the workshop shows them in its publish
// messages.
#include "platform/steam/steam_api.h"

namespace {

// Indexed by the code, 0 to 119; an empty text for the codes Steam does not use.
const char* const kResultTexts[] = {
    "No result",                                                   // 0
    "Done",                                                        // 1
    "The request failed",                                          // 2
    "No network connection",                                       // 3
    "Unknown",                                                     // 4
    "The sign-in details were not accepted",                       // 5
    "The account is signed in somewhere else",                     // 6
    "The service speaks another protocol version",                 // 7
    "A value in the request is wrong",                             // 8
    "The item could not be found",                                 // 9
    "The service is busy; try again",                              // 10
    "The request came at the wrong moment",                        // 11
    "The name cannot be used",                                     // 12
    "The e-mail address cannot be used",                           // 13
    "The name is already taken",                                   // 14
    "You may not do this",                                         // 15
    "The service did not answer in time",                          // 16
    "The account is banned",                                       // 17
    "The account could not be found",                              // 18
    "The account id is not valid",                                 // 19
    "The service is not available now",                            // 20
    "You are not signed in",                                       // 21
    "The request is still waiting for an answer",                  // 22
    "Encrypting or decrypting failed",                             // 23
    "You lack the rights for this",                                // 24
    "Too many requests",                                           // 25
    "This access was taken back",                                  // 26
    "The licence has run out",                                     // 27
    "This pass was used already",                                  // 28
    "This was done before; nothing changed",                       // 29
    "You own everything in this pass already",                     // 30
    "The address could not be found",                              // 31
    "The change could not be saved",                               // 32
    "The item is locked by another change",                        // 33
    "", "", "", "", "",                                         // 34 - 38: no text
    "The cart could not be found",                                 // 39
    "The user said no",                                            // 40
    "The other user ignores you",                                  // 41
    "Nothing matched the request",                                 // 42
    "",                                                         // 43: no text
    "The service takes no content changes right now",              // 44
    "The account cannot use this feature yet",                     // 45
    "Allowed only because you are an administrator",               // 46
    "The content came in a version that does not match",           // 47
    "This server cannot serve you; try another",                   // 48
    "Signed in elsewhere; the saved sign-in failed",               // 49
    "Signed in elsewhere; wait and try again",                     // 50
    "The download is paused",                                      // 51
    "The operation was cancelled",                                 // 52
    "The data is damaged; the operation stopped",                  // 53
    "Not enough disk space",                                       // 54
    "A call to the service failed",                                // 55
    "The password has not been set on the service",                // 56
    "The outside account is not linked to an account here",        // 57
    "The console ticket was not valid",                            // 58
    "The outside account is linked to another account already",    // 59
    "Local and remote files disagree; syncing stopped",            // 60
    "That password is not allowed",                                // 61
    "The new value equals the old one",                            // 62
    "Sign-in refused: second check failed",                        // 63
    "That password is not allowed",                                // 64
    "Sign-in refused: wrong code",                                 // 65
    "Sign-in refused: second check failed, no mail sent",          // 66
    "", "",                                                     // 67 - 68: no text
    "Parental controls do not allow this",                         // 69
    "The social network query failed",                             // 70
    "Sign-in refused: the code has expired",                       // 71
    "", "",                                                     // 72 - 73: no text
    "Sign-in refused: confirm your e-mail address first",          // 74
    "No address matched",                                          // 75
    "The reply could not be read",                                 // 76
    "Enter your password again first",                             // 77
    "The value is out of range",                                   // 78
    "Something unexpected went wrong",                             // 79
    "The service is switched off",                                 // 80
    "The submitted files are not valid",                           // 81
    "This device may not do this",                                 // 82
    "Not available in your region",                                // 83
    "Too many requests for now; try again later",                  // 84
    "A second sign-in code is needed",                             // 85
    "The item has been deleted",                                   // 86
    "Too many sign-in attempts",                                   // 87
    "The second sign-in code is wrong",                            // 88
    "The activation code is wrong",                                // 89
    "The account is tied to several partners",                     // 90
    "Nothing changed",                                             // 91
    "No phone is tied to the account",                             // 92
    "The clock time is out of range",                              // 93
    "The text-message code did not work",                          // 94
    "Too many accounts use this",                                  // 95
    "Too many changes to this account",                            // 96
    "Too many changes to this phone",                              // 97
    "Refunds go to the wallet only",                               // 98
    "The e-mail could not be sent",                                // 99
    "Wait until the payment has gone through",                     // 100
    "The picture check is needed",                                 // 101
    "The server sign-in token is banned",                          // 102
    "The server owner is refused",                                 // 103
    "The kind of item is wrong",                                   // 104
    "Your address is banned from this",                            // 105
    "The token expired from lack of use",                          // 106
    "Not enough money in the wallet",                              // 107
    "Too many of these are waiting already",                       // 108
    "No site licence was found",                                   // 109
    "The reply was too large to send",                             // 110
    "You are not friends with this user",                          // 111
    "The account is limited",                                      // 112
    "The item cannot be removed",                                  // 113
    "The account has been deleted",                                // 114
    "A cancelled licence exists already",                          // 115
    "Access is on hold for a while",                               // 116
    "A launcher is needed to choose the realm",                    // 117
    "Accept the subscriber agreement before signing in",           // 118
    "This launcher is no longer supported",                        // 119
};

// The position of a text is its code, so the codes without a text need their empty entries: the
// five for 34 to 38 are what puts "The cart could not be found" at 39. This check stops the build
// when an entry is missing or extra, also when a forgotten comma joins two neighbouring literals
// into one. It cannot notice two texts swapped, or one added and another removed; the numbers
// beside the entries are the guide there.
static_assert(sizeof(kResultTexts) / sizeof(kResultTexts[0]) == 120, "one text per result code 0..119");

} // namespace

// Looks the text up by position: 9 gives "The item could not be found", 36 gives an empty string,
// and -1 or 120 gives "Unknown". The result is never null and points to a string literal, so it
// stays valid for the whole run and the caller must not free it. A text does not identify its
// code, since some are shared: 61 and 64 read the same, and "Unknown" is both code 4 and any code
// outside the table.
const char* steamResultText(int32_t result)
{
    // The parameter is signed, so both ends need a test: -1 would read before the table and 120
    // just past its last entry, 119. The 120 here must change together with the table and the
    // count in the static_assert; if the table alone grew and the assert with it, the new codes
    // would still come back as "Unknown".
    if (result < 0 || result >= 120)
        return "Unknown";
    // Codes inside the range without a text pass through as an empty string, not as "Unknown", so
    // a caller that needs something to show has to test for that itself.
    return kResultTexts[result];
}
