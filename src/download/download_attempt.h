// download_failed serves two readers: the driver of one unit, which must see
// only that unit's checks, and the end of the run, which must see every
// unit's. A driver call holds a DownloadAttempt: download_failed is cleared
// for the unit and, when the call ends, earlier failures are put back.
#pragma once

class DownloadAttempt {
public:
    DownloadAttempt();
    ~DownloadAttempt();
    DownloadAttempt(const DownloadAttempt&) = delete;
    DownloadAttempt& operator=(const DownloadAttempt&) = delete;

    // The image was not written (refused, or the unit's CRC did not match)
    // although the unit is not left in download mode: the run has not succeeded.
    void not_written() { not_written_ = true; }

private:
    bool earlier_failed_;
    bool not_written_ = false;
};
