// Who made the program and where to support them. The About and result
// dialogs read these; change them here only.
export const AUTHOR_NAME = 'Sweepwell developers';
export const AUTHOR_URL = 'https://sweepwell.dev';
export const DONATION_URL = 'https://sweepwell.dev/donate';
