// The composer of a conversation with its send-music picker, wired to the conversation's view-model:
// direct chats, groups and server text channels hand over the same fields.
import { SendMusicPicker, type MusicTarget } from '../../music';
import { Composer, type ComposerProps } from './Composer';
import type { FileKind } from './useUploads';

export interface ComposerModel {
  /** The message being answered; conversations without replies leave it out. */
  reply?: ComposerProps['reply'];
  cancelReply?(): void;
  sendText(text: string): Promise<boolean>;
  sendFile(file: File, kind: FileKind): Promise<unknown>;
  notifyTyping(): void;
  typingText: string;
  musicOpen: boolean;
  setMusicOpen(open: boolean): void;
  musicTarget: MusicTarget;
  musicSent(message: unknown): unknown;
}

const noop = () => {};

/** `showComposer` false hides the field (a selection bar or a join bar stands in its place). */
export function ConversationComposer({ vm, placeholder, showComposer = true }: { vm: ComposerModel; placeholder: string; showComposer?: boolean }) {
  return (
    <>
      {showComposer && (
        <Composer
          placeholder={placeholder}
          reply={vm.reply ?? null}
          cancelReply={vm.cancelReply ?? noop}
          sendText={vm.sendText}
          sendFile={(file, kind) => void vm.sendFile(file, kind)}
          onTyping={vm.notifyTyping}
          pickMusic={() => vm.setMusicOpen(true)}
          typingText={vm.typingText}
        />
      )}
      {vm.musicOpen && <SendMusicPicker target={vm.musicTarget} onSent={vm.musicSent} onClose={() => vm.setMusicOpen(false)} />}
    </>
  );
}
