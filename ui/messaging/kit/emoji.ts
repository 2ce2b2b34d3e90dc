// The emoji picker's nine categories, bundled as code: each list is built from Unicode ranges (and
// country codes for flags) and cut to the category's size.
export interface EmojiCategory {
  id: string;
  icon: string;
  label: string;
  emojis: string[];
}

type Range = [number, number];

const fromRanges = (ranges: Range[], count: number) =>
  ranges.flatMap(([from, to]) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i))).slice(0, count);

const fromText = (text: string, count: number) => [...new Intl.Segmenter('ru', { granularity: 'grapheme' }).segment(text)].map((s) => s.segment).slice(0, count);

const flag = (code: string) => String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
const COUNTRIES =
  'RU UA BY KZ US GB DE FR IT ES PT NL BE CH AT PL CZ SK HU RO BG GR TR IL EG CN JP KR IN ID TH VN MY SG PH AU NZ CA MX BR AR CL CO PE VE CU ZA NG KE MA DZ TN SA AE QA IR IQ SY JO LB GE AM AZ UZ KG TJ TM MN SE NO FI DK IS IE EE LV LT MD RS HR SI BA ME MK AL CY MT LU MC PK BD LK NP KH LA MM ET GH'.split(' ');

export const EMOJI_CATEGORIES: EmojiCategory[] = [
  { id: 'smileys', icon: '😀', label: 'Смайлы', emojis: fromRanges([[0x1f600, 0x1f64f], [0x1f910, 0x1f92f], [0x1f970, 0x1f976]], 103) },
  { id: 'gestures', icon: '👋', label: 'Жесты', emojis: fromText('👋🤚🖐✋🖖👌🤌🤏✌🤞🤟🤘🤙👈👉👆🖕👇☝👍👎✊👊🤛🤜👏🙌👐🤲🤝🙏✍💅🤳💪🦾🦿🦵🦶👂🦻👃🧠🫀🫁🦷🦴👀👁👅👄💋🩸🫶🫰🫵🫱🫲🫳🫴🫷🫸', 58) },
  { id: 'hearts', icon: '❤️', label: 'Сердца', emojis: fromText('❤️🧡💛💚💙💜🖤🤍🤎💔❣️💕💞💓💗💖💘💝💟❤️‍🔥❤️‍🩹🩷🩵🩶♥️😍🥰😘💑', 29) },
  { id: 'animals', icon: '🐱', label: 'Животные', emojis: fromRanges([[0x1f400, 0x1f43f], [0x1f980, 0x1f9ae], [0x1fab0, 0x1fab3]], 114) },
  { id: 'food', icon: '🍕', label: 'Еда', emojis: fromRanges([[0x1f345, 0x1f37f], [0x1f950, 0x1f96f], [0x1f9c0, 0x1f9cb], [0x1fad0, 0x1fadb], [0x1f32d, 0x1f32f]], 116) },
  { id: 'travel', icon: '✈️', label: 'Путешествия', emojis: fromRanges([[0x1f680, 0x1f6c5], [0x1f3d4, 0x1f3df]], 63) },
  { id: 'objects', icon: '💡', label: 'Объекты', emojis: fromRanges([[0x1f4a1, 0x1f4e5], [0x1f4f0, 0x1f4ff]], 69) },
  { id: 'symbols', icon: '⭐', label: 'Символы', emojis: fromText('⭐🌟✨⚡🔥💥☀️🌈☁️❄️💧🌊🎵🎶➕➖➗✖️♾️‼️⁉️❓❔❕❗〰️💱💲⚕️♻️⚜️🔱📛🔰⭕✅☑️✔️❌❎➰➿〽️✳️✴️❇️©️®️™️🔟🔠🔡🔢🔣🔤🅰️🆎🅱️🆑🆒🆓ℹ️🆔Ⓜ️🆕🆖🅾️🆗🅿️🆘🆙🆚🈁🈂️🔴🟠🟡🟢🔵🟣🟤⚫⚪🟥🟧🟨🟩🟦🟪🟫⬛⬜', 86) },
  { id: 'flags', icon: '🏁', label: 'Флаги', emojis: ['🏁', '🚩', '🎌', '🏴', '🏳️', '🏳️‍🌈', ...COUNTRIES.map(flag)].slice(0, 100) },
];

/** Emojis for a search text: every emoji of the categories whose name contains it, and exact emoji matches. */
export function searchEmojis(query: string): string[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const found = EMOJI_CATEGORIES.flatMap((c) => (c.label.toLowerCase().includes(q) || c.id.includes(q) ? c.emojis : c.emojis.filter((e) => e.includes(q))));
  return [...new Set(found)];
}
