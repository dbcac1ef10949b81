// Account linking by QR code: the service hands out a QR code picture with the link it
// encodes; the picture goes to the UI's images under the caller's name, the link can be opened
// in the browser, and the service says whether the account is linked.
#include "platform/pros/pros_client.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tgpu_deleter.h"

namespace {

ProsClient::ImageStore gImageStore = nullptr;

// What a QR request carries to its answer.
struct QrRequest {
    TString imageName;
};

bool isWebAddress(const TString& link)
{
    return link.startsWith("https://") || link.startsWith("http://");
}

}  // namespace

void ProsClient::setImageStore(ImageStore store)
{
    gImageStore = store;
}

bool ProsClient::requestQrCode(const TString& imageName)
{
    ProsClient* c = instance();
    if (!c || c->m_userState != 2)
        return false;
    QrRequest* request = new QrRequest{imageName};
    if (prosdk_account_get_qr_code(c->m_userHandle, 0, request, onQrCode) != 0) {
        delete request;
        return false;
    }
    return true;
}

void ProsClient::onQrCode(void* context, const ProsSdkQrCode* code, int32_t error)
{
    QrRequest* request = static_cast<QrRequest*>(context);
    ProsClient* c = instance();
    if (c) {
        if (error == 0 && code && code->image && code->imageSize != 0) {
            TMemoryStream bytes;
            bytes.writeRaw(code->image, code->imageSize);
            TTexture* texture = decodeTexture(bytes, "QR code image from PROS backend");
            if (texture && gImageStore)
                gImageStore(request->imageName, texture);
            if (texture)
                deleteTextureDeferred(texture);
            c->m_qrLink = code->link ? code->link : "";
            c->m_qrCodeActive = true;
        } else {
            c->m_qrLink = TString();
        }
    }
    delete request;
}

bool ProsClient::hasActiveQrCode()
{
    const ProsClient* c = instance();
    return c && c->m_userState == 2 && c->m_qrCodeActive;
}

bool ProsClient::isAccountLinked()
{
    const ProsClient* c = instance();
    if (!c)
        return false;
    const ProsSdkAccountStatus* status = prosdk_account_get_status(c->m_userHandle);
    return status && status->status == 2;
}

bool ProsClient::browseToQrLink()
{
    const ProsClient* c = instance();
    if (!c || c->m_qrLink.isEmpty())
        return false;
    if (!isWebAddress(c->m_qrLink)) {
        TLog::print(LOG_WARNING, "PROS: the account link is no web address; it is not opened");
        return false;
    }
    return openUrl(c->m_qrLink);
}

TString ProsClient::qrLink()
{
    const ProsClient* c = instance();
    return c ? c->m_qrLink : TString();
}
