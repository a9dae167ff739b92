#pragma once
// When a file was last used, from the metadata of its dates.

#include <memory>

#include "Foundation/URL.h"
#include "Foundation/Values.h"

namespace NSURLAdditions {

// The metadata dates of the URL's file, chosen by lastAccessDateFromMetadata; none without any.
std::shared_ptr<foundation::Date> lastAccessDate(const foundation::URL& url);
// The last-used date; else the later of date added and modification date (a tie gives the
// modification date); else whichever of those two is there; else none.
std::shared_ptr<foundation::Date> lastAccessDateFromMetadata(const foundation::Dictionary& metadata);

}  // namespace NSURLAdditions
