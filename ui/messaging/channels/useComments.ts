// View model of a post's comments: loading, comments of others arriving live, replying, adding and
// the owner's deleting. A refused comment keeps its text and says why.
import { useEffect, useState } from 'react';
import { channelsApi, type Comment } from '../../core/api';
import { useHubEvent } from '../../core/hubContext';
import { toastStore } from '../../core/session/notifyStores';
import { appendUnique } from '../kit/model';
import { errorText } from '../../core/kit/errorText';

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

  // Our own comment comes back twice: as the answer and as the event.
  const added = (comment: Comment) => setComments((list) => appendUnique(list ?? [], comment));
  const removed = (commentId: number) => setComments((list) => (list ?? []).filter((c) => c.id !== commentId));
  useHubEvent('ChannelCommentAdded', (event) => event.postId === postId && added(event.comment));
  useHubEvent('ChannelCommentDeleted', (event) => event.postId === postId && removed(event.commentId));

  const send = async () => {
    const trimmed = text.trim();
    if (!trimmed) return;
    try {
      added(await channelsApi.addPostComment(postId, trimmed, replyTo?.id ?? null));
      setText('');
      setReplyTo(null);
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    }
  };

  const remove = async (commentId: number) => {
    try {
      await channelsApi.deletePostComment(postId, commentId);
      removed(commentId);
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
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
