// View model of a post's comments: loading, replying, adding and the owner's deleting.
import { useEffect, useState } from 'react';
import { channelsApi, type Comment } from '../../core/api';

export function useComments(postId: number) {
  const [comments, setComments] = useState<Comment[] | null>(null);
  const [text, setText] = useState('');
  const [replyTo, setReplyTo] = useState<Comment | null>(null);

  useEffect(() => {
    let current = true;
    channelsApi.getPostComments(postId).then(
      (list) => current && setComments(Array.isArray(list) ? list : []),
      () => current && setComments([]),
    );
    return () => {
      current = false;
    };
  }, [postId]);

  const send = async () => {
    const trimmed = text.trim();
    if (!trimmed) return;
    try {
      const added = await channelsApi.addPostComment(postId, trimmed, replyTo?.id ?? null);
      setComments((list) => [...(list ?? []), added]);
      setText('');
      setReplyTo(null);
    } catch {
      // the text stays for another try
    }
  };

  const remove = async (commentId: number) => {
    try {
      await channelsApi.deletePostComment(postId, commentId);
      setComments((list) => (list ?? []).filter((c) => c.id !== commentId));
    } catch {
      // unchanged
    }
  };

  return {
    comments,
    text,
    setText,
    replyTo,
    reply: setReplyTo,
    cancelReply: () => setReplyTo(null),
    placeholder: replyTo ? `@${replyTo.nickname}...` : 'Комментарий...',
    send,
    remove,
  };
}
