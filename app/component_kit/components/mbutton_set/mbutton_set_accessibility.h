#pragma once

namespace tolm {

// Makes every MButtonSetItem one accessibility node with the button role, named by
// its identifier, disabled while inert and with its inner parts hidden. Safe to call
// more than once.
void installButtonSetAccessibility();

}  // namespace tolm
