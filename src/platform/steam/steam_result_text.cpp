// The texts of Steam's result codes, as the workshop shows them in its publish messages.
#include "platform/steam/steam_api.h"

namespace {

// Indexed by the code, 0 to 119; an empty text where Steam gives the code no description.
const char* const kResultTexts[] = {
    "no result",                                                        // 0
    "success",                                                          // 1
    "generic failure",                                                  // 2
    "no/failed network connection",                                     // 3
    "Unknown",                                                          // 4: no longer used
    "password/ticket is invalid",                                       // 5
    "same user logged in elsewhere",                                    // 6
    "protocol version is incorrect",                                    // 7
    "a parameter is incorrect",                                         // 8
    "file was not found",                                               // 9
    "called method busy - action not taken",                            // 10
    "called object was in an invalid state",                            // 11
    "name is invalid",                                                  // 12
    "email is invalid",                                                 // 13
    "name is not unique",                                               // 14
    "access is denied",                                                 // 15
    "operation timed out",                                              // 16
    "VAC2 banned",                                                      // 17
    "account not found",                                                // 18
    "steamID is invalid",                                               // 19
    "The requested service is currently unavailable",                   // 20
    "The user is not logged on",                                        // 21
    "Request is pending (may be in process, or waiting on third party)", // 22
    "Encryption or Decryption failed",                                  // 23
    "Insufficient privilege",                                           // 24
    "Too much of a good thing",                                         // 25
    "Access has been revoked (used for revoked guest passes)",          // 26
    "License/Guest pass the user is trying to access is expired",       // 27
    "Guest pass has already been redeemed by account, cannot be acked again", // 28
    "The request is a duplicate and the action has already occurred in the past, ignored this time", // 29
    "All the games in this guest pass redemption request are already owned by the user", // 30
    "IP address not found",                                             // 31
    "failed to write change to the data store",                         // 32
    "failed to acquire access lock for this operation",                 // 33
    "", "", "", "", "",                                                 // 34 - 38
    "failed to find the shopping cart requested",                       // 39
    "a user didn't allow it",                                           // 40
    "target is ignoring sender",                                        // 41
    "nothing matching the request found",                               // 42
    "",                                                                 // 43
    "this service is not accepting content changes right now",          // 44
    "account doesn't have value, so this feature isn't available",      // 45
    "allowed to take this action, but only because requester is admin", // 46
    "A Version mismatch in content transmitted within the Steam protocol.", // 47
    "The current CM can't service the user making a request, user should try another.", // 48
    "You are already logged in elsewhere, this cached credential login has failed.", // 49
    "You are already logged in elsewhere, you must wait",               // 50
    "Long running operation (content download) suspended/paused",       // 51
    "Operation canceled (typically by user: content download)",         // 52
    "Operation canceled because data is ill formed or unrecoverable",   // 53
    "Operation canceled - not enough disk space.",                      // 54
    "an remote call or IPC call failed",                                // 55
    "Password could not be verified as it's unset server side",         // 56
    "External account (PSN, Facebook...) is not linked to a Steam account", // 57
    "PSN ticket was invalid",                                           // 58
    "External account (PSN, Facebook...) is already linked to some other account, must explicitly request to replace/delete the link first", // 59
    "The sync cannot resume due to a conflict between the local and remote files", // 60
    "The requested new password is not legal",                          // 61
    "new value is the same as the old one ( secret question and answer )", // 62
    "account login denied due to 2nd factor authentication failure",    // 63
    "The requested new password is not legal",                          // 64
    "account login denied due to auth code invalid",                    // 65
    "account login denied due to 2nd factor auth failure - and no mail has been sent - partner site specific", // 66
    "", "",                                                             // 67, 68
    "operation failed due to parental control restrictions for current user", // 69
    "Facebook query returned an error",                                 // 70
    "account login denied due to auth code expired",                    // 71
    "", "",                                                             // 72, 73
    "account login denied, a verified email is required",               // 74
    "no matching URL",                                                  // 75
    "parse failure, missing field, etc.",                               // 76
    "The user cannot complete the action until they re-enter their password", // 77
    "the value entered is outside the acceptable range",                // 78
    "something happened that we didn't expect to ever happen",          // 79
    "The requested service has been configured to be unavailable",      // 80
    "The set of files submitted to the CEG server are not valid !",     // 81
    "The device being used is not allowed to perform this action",      // 82
    "The action could not be complete because it is region restricted", // 83
    "Temporary rate limit exceeded, try again later, different from k_EResultLimitExceeded which may be permanent", // 84
    "Need two-factor code to login",                                    // 85
    "The thing we're trying to access has been deleted",                // 86
    "login attempt failed, try to throttle response to possible attacker", // 87
    "two factor code mismatch",                                         // 88
    "activation code for two-factor didn't match",                      // 89
    "account has been associated with multiple partners",               // 90
    "data not modified",                                                // 91
    "the account does not have a mobile device associated with it",     // 92
    "the time presented is out of range or tolerance",                  // 93
    "SMS code failure (no match, none pending, etc.)",                  // 94
    "Too many accounts access this resource",                           // 95
    "Too many changes to this account",                                 // 96
    "Too many changes to this phone",                                   // 97
    "Cannot refund to payment method, must use wallet",                 // 98
    "Cannot send an email",                                             // 99
    "Can't perform operation till payment has settled",                 // 100
    "Needs to provide a valid captcha",                                 // 101
    "a game server login token owned by this token's owner has been banned", // 102
    "game server owner is denied for other reason (account lock, community ban, vac ban, missing phone)", // 103
    "the type of thing we were requested to act on is invalid",         // 104
    "the ip address has been banned from taking this action",           // 105
    "this token has expired from disuse; can be reset for use",         // 106
    "user doesn't have enough wallet funds to complete the action",     // 107
    "There are too many of this thing pending already",                 // 108
    "No site licenses found",                                           // 109
    "the WG couldn't send a response because we exceeded max network send size", // 110
    "the user is not mutually friends",                                 // 111
    "the user is limited",                                              // 112
    "item can't be removed",                                            // 113
    "account has been deleted",                                         // 114
    "A license for this already exists, but cancelled",                 // 115
    "access is denied because of a community cooldown (probably from support profile data resets)", // 116
    "No launcher was specified, but a launcher was needed to choose correct realm for operation.", // 117
    "User must agree to china SSA or global SSA before login",          // 118
    "The specified launcher type is no longer supported; the user should be directed elsewhere", // 119
};

static_assert(sizeof(kResultTexts) / sizeof(kResultTexts[0]) == 120, "one text per result code 0..119");

} // namespace

const char* steamResultText(int32_t result)
{
    if (result < 0 || result >= 120)
        return "Unknown";
    return kResultTexts[result];
}
