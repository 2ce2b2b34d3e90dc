interface ImportMetaEnv {
  /**
   * Style sheet of the font service that provides Inter (400-800), Inter Tight (300-800) and
   * JetBrains Mono (400-600); empty to use the system fonts.
   */
  readonly VITE_FONT_CSS_URL?: string;
}
